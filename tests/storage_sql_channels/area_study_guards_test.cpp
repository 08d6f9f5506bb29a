/*
 * Sends SQL that has to be refused, cut short or undone, then checks what is left behind: files on
 * disk, rows, and whether a transaction is open. The commands differ in shape: exec takes a batch,
 * run takes one statement that may not give rows, and query answers rows as JSON. The runaway test
 * calls the functions beneath the commands directly, because it passes its own short time limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "area_study_fixture.h"
#include "storage/area_study.h"
#include "storage/sql_values.h"
#include "testkit/sanitizers.h"

namespace vorda::storage {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testkit::AreaStudyTest;

constexpr const char* kAreas = "CREATE TABLE areas (id TEXT PRIMARY KEY)";
// The recursion has no end, and max() needs every row before it can give one. The first step
// therefore never finishes by itself, and only an interrupt stops it.
constexpr const char* kRunaway =
    "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c) SELECT max(i) AS m FROM c";

using AreaStudyConfinement = AreaStudyTest;

TEST_F(AreaStudyConfinement, RefusesAttachOnEveryCommand) {
  const std::string other = (t.root() / "other.db").string();
  const std::string attach = "ATTACH DATABASE '" + other + "' AS o";
  EXPECT_EQ(exec(attach).text, "not authorized");
  // The refusal also has to reach statements later in a batch, and below it a file name that is
  // bound as a parameter and so never appears in the SQL text.
  EXPECT_EQ(exec("SELECT 1; " + attach).text, "not authorized");
  EXPECT_EQ(run(attach).text, "not authorized");
  EXPECT_EQ(query("ATTACH ? AS o", Json::array({other})).text, "not authorized");
  EXPECT_FALSE(fs::exists(other));
}

TEST_F(AreaStudyConfinement, CompactsInPlaceButNeverIntoAnotherFile) {
  ASSERT_TRUE(exec(kAreas).ok);
  // SQLite carries out a plain VACUUM by attaching a temporary database internally, so refusing
  // ATTACH outright would break it as well. Only the form that names a target file is refused.
  EXPECT_EQ(exec("VACUUM").text, "null");
  const std::string copy = (t.root() / "copy.db").string();
  EXPECT_EQ(exec("VACUUM INTO '" + copy + "'").text, "authorization denied");
  EXPECT_FALSE(fs::exists(copy));
}

TEST_F(AreaStudyConfinement, RefusesExtensionLoading) {
  // The library need not exist: the expected text is the refusal to call the function, not a
  // failed load.
  auto reply = query("SELECT load_extension(?) AS x", Json::array({"/usr/lib/nothing.so"}));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "not authorized");
}

TEST_F(AreaStudyConfinement, RefusesProcessWidePragmasAndPointerFunctions) {
  const char* refused[] = {"PRAGMA temp_store_directory = '/tmp'",
                           "PRAGMA TEMP_STORE_DIRECTORY",
                           "PRAGMA data_store_directory = '/tmp'",
                           "PRAGMA temp_store = MEMORY",
                           "PRAGMA main.temp_store",
                           "SELECT fts3_tokenizer('simple') AS p",
                           "SELECT FTS3_TOKENIZER('x', x'0000000000000000') AS p"};
  for (const char* sql : refused) {
    for (const auto& reply : {exec(sql), run(sql), query(sql)}) {
      EXPECT_FALSE(reply.ok) << sql;
      EXPECT_NE(reply.text.find("not authorized"), std::string::npos) << sql << ": " << reply.text;
    }
  }
  EXPECT_EQ(query("PRAGMA user_version").text, R"([{"user_version":0}])");
}

// A value past the bound is given up while SQLite makes it, printf's too (which on its own would
// give NULL for it); printf and format are otherwise SQLite's own, and what a statement writes is
// no answer, so it may make a larger value.
TEST_F(AreaStudyConfinement, AnAnswerPastTheBoundIsAnErrorNotAPartialAnswer) {
  std::vector<std::string> past_the_bound = {"SELECT printf('%101000000c', 'x') AS t",
                                             "SELECT 1 AS n, zeroblob(150000000) AS t"};
  // The precision form repeats the character 101 million times, and is tried only in builds that
  // the constant marks as quick enough.
  if (testkit::kBuildsLongTextsQuickly)
    past_the_bound.emplace_back("SELECT printf('%.*c', 101000000, 'x') AS t");
  for (const auto& sql : past_the_bound) {
    auto reply = query(sql);
    EXPECT_FALSE(reply.ok) << sql;
    EXPECT_EQ(reply.text, answer_too_large()) << sql;
  }
  EXPECT_EQ(query("SELECT length(printf('%.*c', 1000, 'x')) AS n").text, R"([{"n":1000}])");
  EXPECT_EQ(query("SELECT printf(NULL) AS n, format('%d-%s', 5, 'a') AS t, printf('') AS e, "
                  "printf('%s', '') AS s, printf() AS z")
                .text,
            R"([{"e":null,"n":null,"s":"","t":"5-a","z":null}])");
  ASSERT_EQ(exec("CREATE TABLE notes (id)").text, "null");
  // The long text is used only inside the condition and never becomes part of the answer, so the
  // insert goes through and the reply is an empty list.
  EXPECT_EQ(
      query("INSERT INTO notes SELECT 1 WHERE length(printf('%.*c', 101000000, 'x')) > 0").text,
      "[]");
  EXPECT_EQ(query("SELECT id FROM notes").text, R"([{"id":1}])");
}

TEST_F(AreaStudyConfinement, ARunawayStatementIsInterruptedAndTheConnectionStaysUsable) {
  auto slow_query =
      area_study_query(*state, kRunaway, Json::array(), std::chrono::milliseconds(100));
  ASSERT_FALSE(slow_query);
  EXPECT_EQ(slow_query.error(), "interrupted");
  auto slow_exec = area_study_exec(*state, kRunaway, std::chrono::milliseconds(100));
  ASSERT_FALSE(slow_exec);
  EXPECT_EQ(slow_exec.error(), "interrupted");
  // The interrupt ends only the statement that was running; the same connection answers the next
  // one.
  EXPECT_EQ(query("SELECT 7 AS n").text, R"([{"n":7}])");
}

TEST_F(AreaStudyConfinement, ABatchThatFailsInsideItsOwnTransactionIsRolledBack) {
  ASSERT_TRUE(exec(kAreas).ok);
  auto reply = exec("BEGIN; INSERT INTO areas VALUES ('a'); INSERT INTO areas VALUES ('a');");
  EXPECT_EQ(reply.text, "UNIQUE constraint failed: areas.id");
  EXPECT_FALSE(in_transaction());
  EXPECT_EQ(query("SELECT count(*) AS n FROM areas").text, R"([{"n":0}])");
  // SQLite refuses BEGIN inside an open transaction, so this batch succeeds only because the
  // failed one left none open.
  EXPECT_EQ(exec("BEGIN; INSERT INTO areas VALUES ('b'); COMMIT;").text, "null");
}

// Here the transaction was opened by an earlier command. The failing insert undoes only itself, so
// the first 'a' is still there to be committed.
TEST_F(AreaStudyConfinement, ATransactionTheInterfaceOpenedStaysItsOwn) {
  ASSERT_TRUE(exec(kAreas).ok);
  // A batch may leave a transaction open on purpose.
  ASSERT_EQ(exec("BEGIN; INSERT INTO areas VALUES ('a')").text, "null");
  EXPECT_TRUE(in_transaction());
  EXPECT_EQ(run("INSERT INTO areas VALUES ('a')").text, "UNIQUE constraint failed: areas.id");
  EXPECT_TRUE(in_transaction());
  EXPECT_EQ(run("COMMIT").text, "null");
  EXPECT_EQ(query("SELECT id FROM areas").text, R"([{"id":"a"}])");
}

TEST_F(AreaStudyConfinement, RunRefusesRowsBeforeTheirChangesApply) {
  ASSERT_TRUE(exec(kAreas).ok);
  // SQLite makes all the changes of a RETURNING statement before it hands out the first row. By
  // the time run sees the row the insert has happened and must be undone, which the count of 0
  // confirms.
  EXPECT_EQ(run("INSERT INTO areas VALUES (?) RETURNING id", Json::array({"a"})).text,
            "Execute returned results - did you mean to call query?");
  EXPECT_EQ(query("SELECT count(*) AS n FROM areas").text, R"([{"n":0}])");
  EXPECT_FALSE(in_transaction());

  // Inside the interface's own transaction only the refused statement is undone.
  ASSERT_TRUE(run("BEGIN").ok);
  ASSERT_TRUE(run("INSERT INTO areas VALUES ('kept')").ok);
  EXPECT_EQ(run("INSERT INTO areas VALUES ('dropped') RETURNING id").text,
            "Execute returned results - did you mean to call query?");
  EXPECT_TRUE(in_transaction());
  ASSERT_TRUE(run("COMMIT").ok);
  EXPECT_EQ(query("SELECT id FROM areas").text, R"([{"id":"kept"}])");
}

TEST_F(AreaStudyConfinement, RunKeepsAReturningStatementThatGivesNoRow) {
  ASSERT_TRUE(exec(kAreas).ok);
  ASSERT_TRUE(exec("INSERT INTO areas VALUES ('a'), ('b')").ok);
  // What counts is whether a row comes out, not whether the statement has a RETURNING clause: no
  // id matches "zzz", so this is a success. A failed insert gives SQLite's own error instead of
  // the text about rows.
  EXPECT_EQ(run("DELETE FROM areas WHERE id = ? RETURNING id", Json::array({"zzz"})).text, "null");
  EXPECT_EQ(run("INSERT INTO areas VALUES ('a') RETURNING id").text,
            "UNIQUE constraint failed: areas.id");
  EXPECT_FALSE(in_transaction());
  EXPECT_EQ(query("SELECT count(*) AS n FROM areas").text, R"([{"n":2}])");
}

}  // namespace
}  // namespace vorda::storage
