/*
 * Checks that a failure whose own message is empty is reported with the text of its result code,
 * both from a stepped statement and from exec.
 */
#include <gtest/gtest.h>

#include "support/sqlite.h"

namespace vorda::sqlite {
namespace {

void fail_without_message(sqlite3_context* context, int, sqlite3_value**) {
  // Length 0 makes the message empty, while the call still sets the code to SQLITE_ERROR.
  sqlite3_result_error(context, "", 0);
}

TEST(Sqlite, AFailureWithAnEmptyMessageAnswersTheCodeText) {
  auto db = Db::open(std::string(":memory:"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db) << db.error();
  ASSERT_EQ(sqlite3_create_function(db->handle(), "quiet_failure", 0, SQLITE_UTF8, nullptr,
                                    &fail_without_message, nullptr, nullptr),
            SQLITE_OK);
  // Preparing succeeds because the function runs only when stepped.
  auto stmt = db->prepare("SELECT quiet_failure()");
  ASSERT_TRUE(stmt) << stmt.error();
  auto stepped = stmt->step();
  ASSERT_FALSE(stepped);
  EXPECT_EQ(stepped.error(), code_text(SQLITE_ERROR));
  auto exec = db->exec("SELECT quiet_failure()");
  ASSERT_FALSE(exec);
  EXPECT_EQ(exec.error(), code_text(SQLITE_ERROR));
}

}  // namespace
}  // namespace vorda::sqlite
