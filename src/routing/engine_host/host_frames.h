#pragma once
// The host's side of the frames of engine_frames.h: it reads requests and writes answers on
// blocking descriptors, since it has nothing else to do meanwhile. Before it blocks for the next
// request it looks for one for a moment: routes asked one after another come a fraction of a
// millisecond apart, and a host that has gone to sleep must first be woken and then wait for a
// processor.

#include <chrono>
#include <string>
#include <string_view>

#include "routing/engine_frames.h"

namespace vorda::engine_host {

// How long the host looks for the next request before it blocks: the time between the answer
// of one route and the request of the next, asked at once, with room to spare.
inline constexpr std::chrono::microseconds kRequestSpin{300};

class RequestReader {
 public:
  explicit RequestReader(int fd, std::chrono::microseconds spin = kRequestSpin)
      : fd_(fd), spin_(spin) {}

  // The next request; false at the end of the input or on a frame that is not a request.
  bool next(routing::frames::Header& header, std::string& body);

 private:
  bool fill();

  int fd_;
  std::chrono::microseconds spin_;
  std::string buffer_;
};

// Writes one answer frame whole to the answers descriptor; a program that stopped reading ends
// the host.
void write_answer(const std::string& header, std::string_view body);
void write_error(std::string_view text);

}  // namespace vorda::engine_host
