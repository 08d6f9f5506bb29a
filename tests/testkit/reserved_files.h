#pragma once
// The core's own files (the databases, the root's lock) as a data root holds them, and the
// spellings by which a file command might try to reach them. Suites of every file command run the
// same table, then ask whether the files are as planted.

#include <filesystem>
#include <string>
#include <vector>

#include "testkit/files.h"

namespace vorda::testkit {

// Relative spellings that name a reserved file or something below one. "self" is a link to the
// root that plant_reserved_files makes.
inline const std::vector<std::string>& reserved_spellings() {
  static const std::vector<std::string> spellings = {
      "vorda_data.db",
      "vorda_data.db-wal",
      "vorda_data.db-shm",
      "vorda_data.db-journal",
      "vorda_area_study.db",
      "vorda_area_study.db-wal",
      "vorda_area_study.db-shm",
      "vorda_area_study.db-journal",
      "./vorda_data.db",
      ".//vorda_data.db-wal",
      ".\\vorda_data.db-shm",
      "map-tiles/../vorda_data.db-wal",
      "vorda_data.db/",
      "vorda_data.db-journal/x",
      "VORDA_DATA.DB-WAL",
      "self/vorda_area_study.db",
      "self/./vorda_data.db-journal",
      ".vorda-doro.lock",
      "self/.VORDA-DORO.LOCK",
  };
  return spellings;
}

// The files the spellings name, with contents a test can compare afterwards. The -journal files
// are absent, as SQLite leaves them between transactions.
inline const std::vector<std::pair<std::string, std::string>>& planted_reserved_files() {
  static const std::vector<std::pair<std::string, std::string>> files = {
      {"vorda_data.db", "user database"},
      {"vorda_data.db-wal", "user database log"},
      {"vorda_data.db-shm", "user database index"},
      {"vorda_area_study.db", "area study"},
      {"vorda_area_study.db-wal", "area study log"},
      {"vorda_area_study.db-shm", "area study index"},
      {".vorda-doro.lock", "root lock"},
  };
  return files;
}

inline void plant_reserved_files(const std::filesystem::path& root) {
  for (const auto& [name, content] : planted_reserved_files()) write_file(root / name, content);
  std::filesystem::create_directories(root / "map-tiles");
  std::filesystem::create_directory_symlink(".", root / "self");
}

// What differs from the planted state ("" when nothing): a changed, removed or new file.
inline std::string reserved_files_changes(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::string changes;
  for (const auto& [name, content] : planted_reserved_files()) {
    if (!fs::is_regular_file(fs::symlink_status(root / name)) || read_file(root / name) != content)
      changes += name + " changed; ";
  }
  for (const char* absent : {"vorda_data.db-journal", "vorda_area_study.db-journal"}) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(root / absent, ec)))
      changes += std::string(absent) + " made; ";
  }
  return changes;
}

}  // namespace vorda::testkit
