#pragma once
// For benchmarks whose server binds every interface: the program runs itself again inside a
// network namespace of its own with only loopback up, so nothing it opens is reachable from, or
// sends to, any other host.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vorda::bench {

// Returns in the namespace (at once when already inside); exits when it cannot get there.
inline void run_in_own_netns(int argc, char** argv) {
  if (std::getenv("VORDA_BENCH_IN_NETNS")) return;
  setenv("VORDA_BENCH_IN_NETNS", "1", 1);
  std::vector<char*> args{const_cast<char*>("unshare"), const_cast<char*>("-n"),
                          const_cast<char*>("sh"), const_cast<char*>("-c"),
                          const_cast<char*>("ip link set lo up && exec \"$0\" \"$@\"")};
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execvp("unshare", args.data());
  std::perror("unshare");
  std::exit(1);
}

}  // namespace vorda::bench
