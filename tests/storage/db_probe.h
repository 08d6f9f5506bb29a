#pragma once
// Reads a database file beside the connection under test, for checks of what is on disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/sqlite.h"

namespace vorda::storage::testing {

inline sqlite::Db open_probe(const std::filesystem::path& path) {
  auto db = sqlite::Db::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(db.ok()) << db.error();
  return std::move(db.value());
}

// The first column of every row, as text ("NULL" for null).
inline std::vector<std::string> column_of(sqlite::Db& db, const std::string& sql) {
  std::vector<std::string> out;
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << sql << ": " << stmt.error();
  if (!stmt) return out;
  for (;;) {
    auto row = stmt->step();
    EXPECT_TRUE(row.ok()) << row.error();
    if (!row || !*row) break;
    out.push_back(stmt->column_type(0) == SQLITE_NULL ? "NULL" : stmt->column_text(0));
  }
  return out;
}

inline void exec_ok(sqlite::Db& db, const std::string& sql) {
  auto s = db.exec(sql);
  ASSERT_TRUE(s.ok()) << sql << ": " << s.error();
}

}  // namespace vorda::storage::testing
