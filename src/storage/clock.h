#pragma once
// The core's clock for stamps and cache expiry.

#include <chrono>
#include <cstdint>

namespace vorda::storage {

// Milliseconds since the Unix epoch, the fraction cut off; 0 before 1970.
inline std::int64_t system_now_ms() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace vorda::storage
