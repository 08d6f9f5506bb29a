#pragma once
// The engine host's wire format, shared by the program (engine_host.cpp) and the host program
// (engine_host/host_main.cpp). One frame per message: a header line, then exactly `length` bytes,
// which go as they are (no escaping either way).
//
//   program -> host, on its standard input:  "init <length>\n"  the configuration JSON
//                                            "route <length>\n" the engine request JSON
//   host -> program, on its descriptor 3:    "ok <format> <length>\n" the answer bytes
//                                            "error <length>\n" the engine's error text
//
// Requests are served one at a time, in order; closing the host's input asks it to leave.
// Answers leave on descriptor 3 because the engine writes its own log lines to standard output.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorda::routing::frames {

inline constexpr int kAnswersFd = 3;
// A longer header line, or a longer body, is not a frame of ours.
inline constexpr std::size_t kMaxHeader = 64;
inline constexpr std::size_t kMaxBody = std::size_t{256} << 20;

inline constexpr std::string_view kInit = "init";
inline constexpr std::string_view kRoute = "route";
inline constexpr std::string_view kOk = "ok";
inline constexpr std::string_view kError = "error";

struct Header {
  std::string_view verb;  // one of the four above
  int format = 0;         // of an "ok" answer
  std::size_t length = 0;
};

// Header lines, each ending in '\n'.
std::string request_header(std::string_view verb, std::size_t length);
std::string ok_header(int format, std::size_t length);
std::string error_header(std::size_t length);

// Reads a header line given without its '\n'; nothing when it is not one.
std::optional<Header> parse_header(std::string_view line);

// Whether `fd` has something to read (data, its end or an error) before `until`, looked for
// without sleeping, a look every two microseconds or so. Each side looks for a moment before it
// blocks: a process that sleeps must be woken and then wait for a processor, which takes tens of
// microseconds on an idle virtual machine and up to a good part of a millisecond on a busy one.
bool readable_before(int fd, std::chrono::steady_clock::time_point until);

}  // namespace vorda::routing::frames
