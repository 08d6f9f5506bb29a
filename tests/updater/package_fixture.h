#pragma once
// Update packages for tests: gzip-compressed tar archives written with libarchive, with any entry
// a test needs (including the ones the installer must refuse).

#include <filesystem>
#include <string>
#include <vector>

#include "testkit/archive_cases.h"

namespace vorda::updater_test {

using Entry = testkit::ArchiveEntry;

// A package that installs: VERSION, the program (a small shell script) and a data file.
std::vector<Entry> good_package(const std::string& version);

void write_package(const std::filesystem::path& path, const std::vector<Entry>& entries);
// The bytes of such a package.
std::string package_bytes(const std::vector<Entry>& entries);

}  // namespace vorda::updater_test
