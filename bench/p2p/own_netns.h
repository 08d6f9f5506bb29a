#pragma once
// The sharing server binds every interface, so its benchmarks run in a network namespace of
// their own with only loopback up.

namespace vorda::p2p::bench {

// Re-executes the program under `unshare -n` the first time it is called; in the namespace it
// returns. Ends the process when the namespace cannot be made.
void enter_own_network_namespace(int argc, char** argv);

}  // namespace vorda::p2p::bench
