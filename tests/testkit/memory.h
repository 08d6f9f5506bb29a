#pragma once
// The process's resident memory, for tests and benchmarks that check that an answer is never
// held in memory whole.

#include <cstdint>

namespace vorda::testkit {

// The largest resident size since the last reset_peak_resident(), in bytes.
std::uint64_t peak_resident_bytes();
// Starts a new peak from the present resident size. False where the kernel does not allow it
// (the peak then runs from the start of the process).
bool reset_peak_resident();

}  // namespace vorda::testkit
