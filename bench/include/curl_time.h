#pragma once
// curl as a baseline: the transfer's own time as curl measures it (-w %{time_total}, from the
// start of the name look-up to the last byte), so that the process start and curl's own set-up
// do not count against the baseline.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vorda::bench {

// Runs `curl -s -w %{time_total} <arguments>` (the arguments as a shell would read them; they
// must send the body elsewhere than standard output, e.g. -o /dev/null). The transfer's time in
// milliseconds, or -1 when curl failed.
inline double curl_transfer_ms(const std::string& arguments) {
  const std::string command = "curl -s -w '%{time_total}' " + arguments;
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return -1;
  char text[64] = {};
  const std::size_t n = std::fread(text, 1, sizeof text - 1, out);
  const int status = ::pclose(out);
  if (status != 0 || n == 0) return -1;
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  return end == text ? -1 : seconds * 1e3;
}

}  // namespace vorda::bench
