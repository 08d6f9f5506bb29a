#pragma once
// Helpers for the tests of the SQL channels: a data root of our own, databases made in the test,
// and command calls with arguments built as JSON values.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/json.h"
#include "support/sqlite.h"
#include "testkit/test_app.h"

namespace vorda::testkit {

inline sqlite::Db make_database(const std::filesystem::path& file, std::string_view schema_sql) {
  auto db = sqlite::Db::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(db) << db.error();
  auto s = db->exec(schema_sql);
  EXPECT_TRUE(s) << s.error();
  return std::move(db.value());
}

inline Reply call(TestApp& t, std::string_view command, const json::Json& args) {
  return t.invoke(command, json::dump(args));
}

}  // namespace vorda::testkit
