/*
 * Reads and resets the process's peak resident size through Linux's /proc.
 */
#include "testkit/memory.h"

#include <fstream>
#include <string>

namespace vorda::testkit {

std::uint64_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      std::uint64_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
    // Skips the rest of the line so that the next word read is a key again.
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

bool reset_peak_resident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  // Forces the write out now, so a refusal shows in the stream's state.
  clear.flush();
  return static_cast<bool>(clear);
}

}  // namespace vorda::testkit
