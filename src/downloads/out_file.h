#pragma once
// A file opened for writing from its start, with the operating system's own error texts.
// Writes go straight to the kernel (no user-space buffer), so closing is the only flush.

#include <filesystem>
#include <span>
#include <string>

#include "support/result.h"

namespace vorda::downloads {

// The operating system's description of an errno value.
std::string os_error_text(int error_number);

class OutFile {
 public:
  // Creates the file, or truncates it to length 0 when it exists.
  static Result<OutFile> create(const std::filesystem::path& path);

  OutFile(OutFile&& other) noexcept;
  OutFile& operator=(OutFile&& other) noexcept;
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  ~OutFile();

  Status write_all(std::span<const char> data);
  // Hands the file back to the operating system; reports what close() reports.
  Status close();

 private:
  explicit OutFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vorda::downloads
