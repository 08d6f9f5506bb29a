/*
 * Cuts the input stream into whole requests and writes answers as one header and body. next()
 * takes a header line and then its counted body from buffer_, calling fill() while too little has
 * arrived; bytes beyond the body stay there for the following call.
 */
#include "routing/engine_host/host_frames.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace vorda::engine_host {

namespace frames = routing::frames;

bool RequestReader::next(frames::Header& header, std::string& body) {
  std::size_t end;
  while ((end = buffer_.find('\n')) == std::string::npos)
    if (buffer_.size() > frames::kMaxHeader || !fill()) return false;
  auto parsed = frames::parse_header(std::string_view(buffer_).substr(0, end));
  if (!parsed || (parsed->verb != frames::kInit && parsed->verb != frames::kRoute)) return false;
  header = *parsed;
  // A header line of 12 characters takes 13 bytes with its newline; what is left is the start of
  // the body, perhaps all of it.
  buffer_.erase(0, end + 1);
  while (buffer_.size() < header.length)
    if (!fill()) return false;
  body.assign(buffer_, 0, header.length);
  buffer_.erase(0, header.length);
  return true;
}

bool RequestReader::fill() {
  char chunk[65536];
  // Input, its end or an error ends the look; read() then tells which, and blocks if none came.
  (void)frames::readable_before(fd_, std::chrono::steady_clock::now() + spin_);
  for (;;) {
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

void write_answer(const std::string& header, std::string_view body) {
  iovec parts[2] = {{const_cast<char*>(header.data()), header.size()},
                    {const_cast<char*>(body.data()), body.size()}};
  iovec* at = parts;
  int left = 2;
  while (left > 0) {
    ssize_t n = ::writev(frames::kAnswersFd, at, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::_exit(1);
    }
    auto written = static_cast<std::size_t>(n);
    // A write may stop anywhere: with a 10-byte header and a 20-byte body, 14 bytes written finish
    // the header and move the body on by 4, leaving 16. An empty body is passed over too, since 0
    // >= 0.
    while (left > 0 && written >= at->iov_len) {
      written -= at->iov_len;
      ++at;
      --left;
    }
    if (left > 0) {
      at->iov_base = static_cast<char*>(at->iov_base) + written;
      at->iov_len -= written;
    }
  }
}

void write_error(std::string_view text) { write_answer(frames::error_header(text.size()), text); }

}  // namespace vorda::engine_host
