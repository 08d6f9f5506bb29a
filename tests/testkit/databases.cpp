/*
 * Makes SQLite files for tests and reads them back, reporting a failed open or statement as a test
 * failure instead of returning it. make_database works through open_database and exec_ok, so its
 * failures show up the same way.
 */
#include "testkit/databases.h"

#include <gtest/gtest.h>

namespace vorda::testkit {

sqlite::Db open_database(const std::filesystem::path& path) {
  auto db = sqlite::Db::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(db.ok()) << path << ": " << db.error();
  return std::move(db.value());
}

sqlite::Db make_database(const std::filesystem::path& path, std::string_view sql) {
  auto db = open_database(path);
  exec_ok(db, std::string(sql));
  return db;
}

void exec_ok(sqlite::Db& db, const std::string& sql) {
  auto s = db.exec(sql);
  EXPECT_TRUE(s.ok()) << sql << ": " << s.error();
}

std::vector<std::string> column_of(sqlite::Db& db, const std::string& sql) {
  std::vector<std::string> out;
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << sql << ": " << stmt.error();
  if (!stmt) return out;
  for (;;) {
    auto row = stmt->step();
    EXPECT_TRUE(row.ok()) << row.error();
    // An error ends the loop just as the last row does, so rows read before it are still returned.
    if (!row || !*row) break;
    out.push_back(stmt->column_type(0) == SQLITE_NULL ? "NULL" : stmt->column_text(0));
  }
  return out;
}

}  // namespace vorda::testkit
