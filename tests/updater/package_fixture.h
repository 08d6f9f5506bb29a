#pragma once
// Update packages for tests: gzip-compressed tar archives written with libarchive, with any entry
// a test needs (including the ones the installer must refuse).

#include <filesystem>
#include <string>
#include <vector>

namespace vorda::updater_test {

struct Entry {
  enum Kind { file, folder, symlink, hardlink, fifo };
  std::string name;
  Kind kind = file;
  std::string content;  // a file's bytes, or a link's target
  unsigned mode = 0644;
};

// A package that installs: VERSION, the program (a small shell script) and a data file.
std::vector<Entry> good_package(const std::string& version);

void write_package(const std::filesystem::path& path, const std::vector<Entry>& entries);
// The bytes of such a package.
std::string package_bytes(const std::vector<Entry>& entries);

}  // namespace vorda::updater_test
