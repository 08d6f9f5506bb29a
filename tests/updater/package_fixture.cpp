/*
 * Makes update packages in two steps, a list of entries and then its archive, so that a test can
 * alter the list in between.
 */
#include "package_fixture.h"

#include "testkit/files.h"

namespace vorda::updater_test {

// The version appears in VERSION, the script's output and the notes, so files of two releases can
// be told apart.
std::vector<Entry> good_package(const std::string& version) {
  return {
      {"VERSION", Entry::file, version + "\n"},
      {"vorda-doro", Entry::file, "#!/bin/sh\necho " + version + "\n", 0755},
      {"bundle-type", Entry::file, "tarball\n"},
      {"resources", Entry::folder, "", 0755},
      {"resources/notes.txt", Entry::file, "release " + version + "\n"},
  };
}

std::string package_bytes(const std::vector<Entry>& entries) {
  return testkit::archive_bytes(archives::Container::gzip_tar, entries);
}

void write_package(const std::filesystem::path& path, const std::vector<Entry>& entries) {
  testkit::write_file(path, package_bytes(entries));
}

}  // namespace vorda::updater_test
