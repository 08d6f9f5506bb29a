/*
 * Covers what the three area-study commands answer in ordinary use and on plain mistakes. exec
 * runs a batch and answers null, run executes one statement with parameters and refuses rows, and
 * query returns rows as a JSON array of objects. Tests usually write through one command and read
 * back through query, comparing the JSON text itself, so key order and number format matter. The
 * last two tests leave the open database behind: one poisons its lock, the other never registers a
 * state.
 */
#include <gtest/gtest.h>

#include "area_study_fixture.h"

namespace vorda::storage {
namespace {

using json::Json;
using testkit::AreaStudyTest;

constexpr const char* kTwoTables =
    "CREATE TABLE IF NOT EXISTS study_areas (id TEXT PRIMARY KEY, name TEXT);"
    "CREATE TABLE IF NOT EXISTS annotations (id TEXT PRIMARY KEY, area_id TEXT, body TEXT)";

using AreaStudyExec = AreaStudyTest;

TEST_F(AreaStudyExec, CreatesTablesAndRunsAgainWithoutChange) {
  EXPECT_EQ(exec(kTwoTables).text, "null");
  EXPECT_EQ(exec(kTwoTables).text, "null");
  // The type filter keeps out the indexes that SQLite creates by itself for the two text primary
  // keys.
  EXPECT_EQ(query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name").text,
            R"([{"name":"annotations"},{"name":"study_areas"}])");
}

TEST_F(AreaStudyExec, StopsAtTheFirstErrorAndKeepsWhatRanBefore) {
  ASSERT_TRUE(exec(kTwoTables).ok);
  // Statements are compiled one at a time as the batch reaches them, so the misspelt second one
  // does not prevent the first. With no BEGIN in the batch each statement commits by itself: 'a1'
  // stays and 'a3' is never tried.
  auto reply = exec(
      "INSERT INTO study_areas VALUES ('a1', 'first');"
      "INSERT INTO study_areas VALUS ('a2', 'second');"
      "INSERT INTO study_areas VALUES ('a3', 'third');");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, R"(near "VALUS": syntax error)");
  EXPECT_EQ(query("SELECT id FROM study_areas").text, R"([{"id":"a1"}])");

  // A failure while running behaves like a syntax error: 'a4' is kept, the repeated 'a1' stops the
  // batch and 'a5' is not reached.
  auto failed_step = exec(
      "INSERT INTO study_areas VALUES ('a4', 'x');"
      "INSERT INTO study_areas VALUES ('a1', 'again');"
      "INSERT INTO study_areas VALUES ('a5', 'y');");
  EXPECT_EQ(failed_step.text, "UNIQUE constraint failed: study_areas.id");
  EXPECT_EQ(query("SELECT id FROM study_areas ORDER BY id").text, R"([{"id":"a1"},{"id":"a4"}])");
}

TEST_F(AreaStudyExec, EmptyTextsAndCommentsAnswerNull) {
  // Texts with nothing to run are no error, and neither is a comment after the last statement.
  for (const char* sql : {"", "   ", "-- nothing here", "/* nor here */", ";", "SELECT 1; -- end"})
    EXPECT_EQ(exec(sql).text, "null") << sql;
}

TEST_F(AreaStudyExec, StepsAStatementThatGivesRowsOnce) {
  ASSERT_TRUE(exec(kTwoTables).ok);
  // The SELECT would give two rows. They are dropped without an error, unlike in run, and the
  // batch goes on to the insert.
  EXPECT_EQ(exec("SELECT 1 UNION SELECT 2; INSERT INTO study_areas VALUES ('a', 'b')").text,
            "null");
  EXPECT_EQ(query("SELECT count(*) AS n FROM study_areas").text, R"([{"n":1}])");
}

TEST_F(AreaStudyExec, KeepsAFullTextIndexOfNotes) {
  // Needs an SQLite built with FTS5. Only the body of the Creek note contains "storm", so one
  // title comes back.
  ASSERT_TRUE(exec("CREATE VIRTUAL TABLE IF NOT EXISTS study_notes USING fts5(title, body);"
                   "INSERT INTO study_notes VALUES ('Creek', 'flooded after the storm');"
                   "INSERT INTO study_notes VALUES ('Ridge', 'dry and safe');")
                  .ok);
  EXPECT_EQ(
      query("SELECT title FROM study_notes WHERE study_notes MATCH ?", Json::array({"storm"})).text,
      R"([{"title":"Creek"}])");
}

using AreaStudyRun = AreaStudyTest;

TEST_F(AreaStudyRun, RunsOneStatementWithParameters) {
  ASSERT_TRUE(exec(kTwoTables).ok);
  EXPECT_EQ(run("INSERT INTO study_areas VALUES (?, ?)", Json::array({"a1", "Creek"})).text,
            "null");
  // Numbered parameters are bound by their number and not by where they stand: ?2 comes first in
  // the text but takes "Bay", the second value.
  EXPECT_EQ(run("UPDATE study_areas SET name = ?2 WHERE id = ?1", Json::array({"a1", "Bay"})).text,
            "null");
  EXPECT_EQ(query("SELECT * FROM study_areas").text, R"([{"id":"a1","name":"Bay"}])");
}

TEST_F(AreaStudyRun, RefusesAStatementThatGivesRows) {
  auto reply = run("SELECT 1");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "Execute returned results - did you mean to call query?");
  // A query without rows finishes at its first step, which counts as success.
  EXPECT_EQ(run("SELECT 1 WHERE 0").text, "null");
}

TEST_F(AreaStudyRun, RefusesAWrongParameterCountAndInsertsNothing) {
  ASSERT_TRUE(exec(kTwoTables).ok);
  // SQLite itself treats an unbound parameter as NULL and would insert ('a1', NULL), so the count
  // has to be compared before the statement runs.
  auto reply = run("INSERT INTO study_areas VALUES (?, ?)", Json::array({"a1"}));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "Wrong number of parameters passed to query. Got 1, needed 2");
  EXPECT_EQ(query("SELECT count(*) AS n FROM study_areas").text, R"([{"n":0}])");
}

// Whatever follows the first statement is ignored without an error, in run and in query alike. A
// caller with several statements has to use exec.
TEST_F(AreaStudyRun, RunsOnlyTheFirstStatement) {
  ASSERT_TRUE(exec(kTwoTables).ok);
  EXPECT_EQ(run("INSERT INTO study_areas VALUES ('a', 'x'); INSERT INTO study_areas VALUES "
                "('b', 'y')")
                .text,
            "null");
  EXPECT_EQ(query("SELECT id FROM study_areas; SELECT 'other' AS id").text, R"([{"id":"a"}])");
}

TEST_F(AreaStudyRun, PassesDatabaseErrorsUnchanged) {
  ASSERT_TRUE(exec(kTwoTables).ok);
  EXPECT_EQ(run("INSERT INTO nope VALUES (1)").text, "no such table: nope");
  ASSERT_TRUE(run("INSERT INTO study_areas VALUES ('a', 'x')").ok);
  EXPECT_EQ(run("INSERT INTO study_areas VALUES ('a', 'x')").text,
            "UNIQUE constraint failed: study_areas.id");
}

using AreaStudyQuery = AreaStudyTest;

TEST_F(AreaStudyQuery, ConvertsColumnsWithBlobsAsNull) {
  ASSERT_TRUE(exec("CREATE TABLE v (b BLOB, r REAL, t TEXT, i INTEGER, n)").ok);
  // Each value tests one conversion. The blob has no JSON form and becomes null; 9e999 overflows
  // to infinity, which JSON cannot express either, and becomes null too. The byte ff is not valid
  // UTF-8, so it is replaced by U+FFFD, the bytes EF BF BD.
  ASSERT_TRUE(run("INSERT INTO v VALUES (x'00ff', 9e999, CAST(x'41ff42' AS TEXT), -7, NULL)").ok);
  // The literal is split before the B because a hex escape takes in every hex digit that follows,
  // and B is one.
  EXPECT_EQ(query("SELECT * FROM v").text,
            "[{\"b\":null,\"i\":-7,\"n\":null,\"r\":null,\"t\":\"A\xEF\xBF\xBD"
            "B\"}]");
}

TEST_F(AreaStudyQuery, SortsKeysAndKeepsTheLaterOfTwoEqualNames) {
  // A compound SELECT takes its column names from the first part, so the second row is b 3 and a
  // 4.
  EXPECT_EQ(query("SELECT 1 AS b, 2 AS a UNION ALL SELECT 3, 4").text,
            R"([{"a":2,"b":1},{"a":4,"b":3}])");
  EXPECT_EQ(query("SELECT 1 AS x, 2 AS x").text, R"([{"x":2}])");
}

TEST_F(AreaStudyQuery, RunsAWriteAndAnswersItsRowsIfAny) {
  ASSERT_TRUE(exec(kTwoTables).ok);
  ASSERT_TRUE(exec("INSERT INTO study_areas VALUES ('a', 'x'), ('b', 'y')").ok);
  // A write without RETURNING gives no rows and answers an empty list, not null as run does.
  EXPECT_EQ(query("DELETE FROM study_areas WHERE id = ?", Json::array({"a"})).text, "[]");
  EXPECT_EQ(query("DELETE FROM study_areas RETURNING id").text, R"([{"id":"b"}])");
  EXPECT_EQ(query("SELECT count(*) AS n FROM study_areas").text, R"([{"n":0}])");
}

TEST_F(AreaStudyQuery, RefusesAWrongParameterCount) {
  EXPECT_EQ(query("SELECT ? AS a", Json::array()).text,
            "Wrong number of parameters passed to query. Got 0, needed 1");
  EXPECT_EQ(query("SELEC 1").text, R"(near "SELEC": syntax error)");
}

TEST_F(AreaStudyTest, APoisonedLockRefusesEveryCommand) {
  try {
    // The guard has to be a live variable when the exception is thrown: its destruction while the
    // stack unwinds is what marks the lock as poisoned. The catch then lets the test carry on.
    auto guard = state->db.lock();
    throw std::runtime_error("a fault while holding the connection");
  } catch (const std::runtime_error&) {
  }
  const std::string poisoned = "DB lock poisoned: poisoned lock: another task failed inside";
  EXPECT_EQ(exec("SELECT 1").text, poisoned);
  EXPECT_EQ(run("SELECT 1").text, poisoned);
  EXPECT_EQ(query("SELECT 1").text, poisoned);
}

TEST(AreaStudyState, CommandsAnswerTheMissingStateErrorUntilTheDatabaseIsOpen) {
  // No AreaStudyState is registered with this app, so the commands answer with an error that
  // carries their own name before any SQL could run.
  testkit::TestApp t;
  for (const char* command : {"area_study_exec", "area_study_run", "area_study_query"}) {
    auto reply = t.invoke(command, R"({"sql":"SELECT 1","params":[]})");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, commands::state_not_managed(command));
  }
}

}  // namespace
}  // namespace vorda::storage
