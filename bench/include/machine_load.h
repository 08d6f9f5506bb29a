#pragma once
// The machine's load, printed beside every ratio: the machine is often shared, and a figure
// taken while others run says so.

#include <fmt/format.h>

#include <fstream>
#include <string>
#include <thread>

namespace vorda::bench {

// "load average 1.20 0.95 0.40 on 8 processors", from /proc/loadavg (1, 5 and 15 minutes).
inline std::string machine_load() {
  std::ifstream in("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  if (!(in >> one >> five >> fifteen)) return "load average unknown";
  return fmt::format("load average {:.2f} {:.2f} {:.2f} on {} processors", one, five, fifteen,
                     std::thread::hardware_concurrency());
}

}  // namespace vorda::bench
