#pragma once
// An answer's body that lies in a file: a byte range of an open file, handed out a piece at a
// time by whoever sends the answer, so that no answer is ever held in memory whole. The handler
// that decides the answer only opens the file; the reading is the sender's.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "support/files.h"

namespace vorda::shell {

class FileBody {
 public:
  // What the body is when the file gives out before `length` bytes (a read error, a file cut
  // short meanwhile): it ends there, or the rest is zeros.
  enum class ShortFile { Ends, ZeroFilled };

  // The descriptor may be shared with other answers and its keeper: reads never move its
  // position.
  FileBody(std::shared_ptr<const files::UniqueFd> fd, std::uint64_t offset, std::uint64_t length,
           ShortFile short_file);

  // The length announced before the first byte.
  std::uint64_t length() const { return length_; }

  // Up to `max` next bytes of the body; 0 once it is all given. Waits on the disk: call it
  // anywhere but on the main thread.
  std::size_t read(char* into, std::size_t max);

 private:
  std::shared_ptr<const files::UniqueFd> fd_;
  std::uint64_t offset_;
  std::uint64_t length_;
  ShortFile short_file_;
  std::uint64_t given_ = 0;
  bool file_gave_out_ = false;
};

}  // namespace vorda::shell
