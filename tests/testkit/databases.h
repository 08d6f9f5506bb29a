#pragma once
// SQLite files made and read beside the connections under test, for checks of what is on disk.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/sqlite.h"

namespace vorda::testkit {

// Opens (creating when missing) the database at `path`; a failure fails the test.
sqlite::Db open_database(const std::filesystem::path& path);
// A database made by running `sql` on a fresh or existing file.
sqlite::Db make_database(const std::filesystem::path& path, std::string_view sql);

// Runs `sql`; a failure fails the test.
void exec_ok(sqlite::Db& db, const std::string& sql);
// The first column of every row, as text ("NULL" for null).
std::vector<std::string> column_of(sqlite::Db& db, const std::string& sql);

}  // namespace vorda::testkit
