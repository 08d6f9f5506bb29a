#pragma once
// Zip archives and small SQLite databases made on the spot for the unpacking tests. The zips
// are written by libarchive, entry by entry, so that each entry keeps its own compression and
// encryption.

#include <filesystem>
#include <string>
#include <vector>

#include "testkit/files.h"

namespace vorda::testkit {

struct ZipEntry {
  std::string name;
  std::string data;
  bool encrypted = false;  // AES-256 with a password the reader does not know
  bool stored = false;     // no compression (otherwise deflate)
};

void make_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

// The bytes of a sound SQLite database holding one table `marker` with the text `mark`.
std::string sqlite_db_bytes(const std::string& mark);

// The text in table `marker` of the database at `path`, or "" when it cannot be read.
std::string sqlite_db_mark(const std::filesystem::path& path);

}  // namespace vorda::testkit
