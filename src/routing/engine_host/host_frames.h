#pragma once
// The host's side of the frames of engine_frames.h: it reads requests and writes answers on
// blocking descriptors, since it has nothing else to do meanwhile.

#include <string>
#include <string_view>

#include "routing/engine_frames.h"

namespace vorda::engine_host {

class RequestReader {
 public:
  explicit RequestReader(int fd) : fd_(fd) {}

  // The next request; false at the end of the input or on a frame that is not a request.
  bool next(routing::frames::Header& header, std::string& body);

 private:
  bool fill();

  int fd_;
  std::string buffer_;
};

// Writes one answer frame whole to the answers descriptor; a program that stopped reading ends
// the host.
void write_answer(const std::string& header, std::string_view body);
void write_error(std::string_view text);

}  // namespace vorda::engine_host
