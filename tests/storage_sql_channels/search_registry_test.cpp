/*
 * Exercises named read-only search connections: opening, querying, replacing and closing them, and
 * the exact text of rows and errors. Most tests go through the app's commands, with two small FTS5
 * databases that the fixture writes under the root. A query depends on an earlier successful open
 * under the same name, since the registry keeps connections by name between calls. Two tests reach
 * below the commands to the registry state itself, one to poison its lock and one to pass a short
 * deadline.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/search_registry.h"
#include "storage/sql_values.h"
#include "storage/storage_state.h"
#include "testkit/databases.h"
#include "testkit/files.h"
#include "testkit/sanitizers.h"
#include "testkit/test_app.h"

namespace vorda::storage {
namespace {

using json::Json;
using testkit::make_database;

class SearchRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two of the three addresses contain "Harbour". The shapes row holds values JSON has no direct
    // form for: a blob, and 9e999, which overflows a double and is stored as infinity.
    make_database(t.root() / "address_x.db", R"(
      CREATE VIRTUAL TABLE addresses USING fts5(street, city);
      INSERT INTO addresses VALUES ('Harbour Road 4', 'Lowtown'), ('Hill Street 9', 'Uptown'),
                                   ('Harbour Lane 1', 'Uptown');
      CREATE TABLE shapes (id INTEGER PRIMARY KEY, data BLOB, r REAL);
      INSERT INTO shapes VALUES (1, x'00ff', 9e999);)");
    make_database(t.root() / "place_x.db", R"(
      CREATE VIRTUAL TABLE places USING fts5(name);
      INSERT INTO places VALUES ('Town Hall');)");
  }

  testkit::Reply open(const std::string& name, const std::string& path) {
    return t.call("sqlite_search_open", {{"dbName", name}, {"localPath", path}});
  }
  testkit::Reply query(const std::string& name, const std::string& sql,
                       Json params = Json::array()) {
    // A query without parameters still sends an empty array, so the params key is present in each
    // call.
    return t.call("sqlite_search_query", {{"dbName", name}, {"sql", sql}, {"params", params}});
  }
  testkit::Reply is_open(const std::string& name) {
    return t.call("sqlite_search_is_open", {{"dbName", name}});
  }
  std::string path(const char* file) { return (t.root() / file).string(); }

  testkit::RootedApp t;
};

TEST_F(SearchRegistry, OpensQueriesAndClosesByName) {
  EXPECT_EQ(is_open("address_x").value, false);
  // A command that succeeds with nothing to return answers JSON null, which reads as the text
  // "null".
  ASSERT_EQ(open("address_x", path("address_x.db")).text, "null");
  EXPECT_EQ(is_open("address_x").value, true);
  EXPECT_EQ(is_open("Address_x").value, false);  // names are compared byte for byte

  // The FTS5 default tokenizer folds case, so "harbour" finds "Harbour". ORDER BY fixes the row
  // order, Lane before Road, which the exact text comparison needs.
  auto rows = query("address_x",
                    "SELECT street, city FROM addresses WHERE addresses MATCH ? ORDER BY street",
                    Json::array({"harbour"}));
  ASSERT_TRUE(rows.ok) << rows.text;
  EXPECT_EQ(rows.text, R"([{"city":"Uptown","street":"Harbour Lane 1"},)"
                       R"({"city":"Lowtown","street":"Harbour Road 4"}])");
  EXPECT_EQ(query("address_x", "SELECT * FROM addresses WHERE addresses MATCH 'nowhere'").text,
            "[]");

  ASSERT_EQ(t.call("sqlite_search_close", {{"dbName", "address_x"}}).text, "null");
  EXPECT_EQ(is_open("address_x").value, false);
  // After the close, the name is unknown again, and the error names the connection that was asked
  // for.
  auto after = query("address_x", "SELECT 1");
  EXPECT_FALSE(after.ok);
  EXPECT_EQ(after.text, "no open connection: address_x");
}

// Closing is harmless to repeat: an unknown name is no error and leaves no entry behind.
TEST_F(SearchRegistry, ClosingANameNeverOpenedAnswersNull) {
  EXPECT_EQ(is_open("never").value, false);
  EXPECT_EQ(t.call("sqlite_search_close", {{"dbName", "never"}}).text, "null");
  EXPECT_EQ(is_open("never").value, false);
}

TEST_F(SearchRegistry, ASecondOpenUnderTheSameNameReplacesTheConnection) {
  ASSERT_TRUE(open("db", path("address_x.db")).ok);
  ASSERT_TRUE(open("db", path("place_x.db")).ok);
  EXPECT_EQ(query("db", "SELECT name FROM places").text, R"([{"name":"Town Hall"}])");
  // The tables of the first file are gone, so the second open replaced the connection and did not
  // add its file to it.
  EXPECT_EQ(query("db", "SELECT count(*) AS n FROM addresses").text, "no such table: addresses");
}

TEST_F(SearchRegistry, AFailedOpenKeepsTheEarlierConnection) {
  ASSERT_TRUE(open("db", path("address_x.db")).ok);
  // Opening must not create the file, as SQLite would with its default open flags. The old
  // connection then still counts its three addresses.
  auto missing = path("missing.db");
  auto reply = open("db", missing);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "open db @ " + missing + ": unable to open database file: " + missing);
  EXPECT_FALSE(std::filesystem::exists(missing));  // never created
  EXPECT_EQ(query("db", "SELECT count(*) AS n FROM addresses").text, R"([{"n":3}])");
}

// SQLite reads the file header lazily, so opening a text file succeeds and the error appears once
// a statement needs the content.
TEST_F(SearchRegistry, AFileThatIsNotADatabaseFailsAtTheFirstQuery) {
  testkit::write_file(t.root() / "notes.txt", "not a database at all, just some text\n");
  ASSERT_TRUE(open("notes", path("notes.txt")).ok);
  auto reply = query("notes", "SELECT * FROM sqlite_master");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "file is not a database");
}

TEST_F(SearchRegistry, RowsAreObjectsWithSortedKeysAndTheLaterOfTwoEqualNames) {
  ASSERT_TRUE(open("db", path("address_x.db")).ok);
  EXPECT_EQ(query("db", "SELECT 1 AS b, 2 AS a").text, R"([{"a":2,"b":1}])");
  // A JSON object holds one value per key, so with two columns named x the second value, 2, wins.
  EXPECT_EQ(query("db", "SELECT 1 AS x, 2 AS x").text, R"([{"x":2}])");
  // The blob x'00ff' becomes an array of its byte values, 0 and 255. Infinity cannot be written in
  // JSON and becomes null.
  EXPECT_EQ(query("db", "SELECT data, r FROM shapes").text, R"([{"data":[0,255],"r":null}])");
  // The byte FF is not valid UTF-8 and is replaced by U+FFFD, encoded as EF BF BD. The expected
  // literal is split before "B" because B is a hex digit and would otherwise be read as part of
  // the \xBD escape.
  EXPECT_EQ(query("db", "SELECT CAST(x'41ff42' AS TEXT) AS t, 1.5 AS f, NULL AS n").text,
            "[{\"f\":1.5,\"n\":null,\"t\":\"A\xEF\xBF\xBD"
            "B\"}]");
}

TEST_F(SearchRegistry, RefusesProcessWideSettingsPointersAndOversizedAnswers) {
  ASSERT_EQ(open("address_x", path("address_x.db")).text, "null");
  // The first three would read or change settings shared by every SQLite connection in the
  // process, and the last would hand out a tokenizer's address as a value.
  for (const char* sql : {"PRAGMA temp_store_directory = '/tmp'", "PRAGMA temp_store = 2",
                          "PRAGMA data_store_directory", "SELECT fts3_tokenizer('simple') AS p"}) {
    auto reply = query("address_x", sql);
    EXPECT_FALSE(reply.ok) << sql;
    EXPECT_NE(reply.text.find("not authorized"), std::string::npos) << sql << ": " << reply.text;
  }
  // Short statements can ask for huge values: a blob of 50,000,000 bytes and a text padded to
  // 300,000,000 characters. Both must end in the same error text.
  std::vector<std::string> too_large = {"SELECT zeroblob(50000000) AS b",
                                        "SELECT printf('%300000000c', 'x')"};
  // This variant repeats the character through the precision instead of padding, and runs where
  // the build makes such long texts quickly enough.
  if (testkit::kBuildsLongTextsQuickly)
    too_large.emplace_back("SELECT printf('%.*c', 300000000, 'x')");
  for (const auto& sql : too_large) {
    auto big = query("address_x", sql);
    EXPECT_FALSE(big.ok) << sql;
    EXPECT_EQ(big.text, answer_too_large()) << sql;
  }
  // The limit concerns size and not the function: a two-byte zeroblob is answered, and the
  // connection still works after the refusals.
  EXPECT_EQ(query("address_x", "SELECT zeroblob(2) AS b").text, R"([{"b":[0,0]}])");
}

TEST_F(SearchRegistry, OnlyTheFirstStatementRuns) {
  ASSERT_TRUE(open("db", path("address_x.db")).ok);
  // The second statement is ignored without an error, so the answer holds the row of the first
  // alone.
  EXPECT_EQ(query("db", "SELECT 1 AS a; SELECT 2 AS a").text, R"([{"a":1}])");
}

TEST_F(SearchRegistry, ParameterCountMustMatch) {
  ASSERT_TRUE(open("db", path("address_x.db")).ok);
  // Too many values are refused just like too few; nothing is dropped or filled in with NULL.
  auto longer = query("db", "SELECT ?1 AS a, ?2 AS b", Json::array({1, 2, 3}));
  EXPECT_FALSE(longer.ok);
  EXPECT_EQ(longer.text, "Wrong number of parameters passed to query. Got 3, needed 2");
  // A named and an anonymous placeholder each take one slot, so this statement needs two values.
  auto shorter = query("db", "SELECT :x AS a, ? AS b", Json::array({1}));
  EXPECT_EQ(shorter.text, "Wrong number of parameters passed to query. Got 1, needed 2");
  // Named placeholders are filled by position, in the order they first appear: 1 goes to $x and
  // "two" to @y.
  EXPECT_EQ(query("db", "SELECT $x AS a, @y AS b", Json::array({1, "two"})).text,
            R"([{"a":1,"b":"two"}])");
}

TEST_F(SearchRegistry, WritesAreRefusedByTheReadOnlyConnection) {
  ASSERT_TRUE(open("db", path("address_x.db")).ok);
  for (const char* sql : {"INSERT INTO addresses VALUES ('New Road', 'Lowtown')",
                          "CREATE TABLE t (x)", "DELETE FROM shapes"}) {
    auto reply = query("db", sql);
    EXPECT_FALSE(reply.ok) << sql;
    EXPECT_EQ(reply.text, "attempt to write a readonly database") << sql;
  }
  // The counts match what the fixture inserted, three addresses and one shape, so none of the
  // refused statements had an effect.
  EXPECT_EQ(query("db",
                  "SELECT (SELECT count(*) FROM addresses) AS a, "
                  "(SELECT count(*) FROM shapes) AS s")
                .text,
            R"([{"a":3,"s":1}])");
}

TEST_F(SearchRegistry, DatabaseErrorsPassUnchanged) {
  ASSERT_TRUE(open("db", path("address_x.db")).ok);
  // Query errors carry SQLite's own message without a prefix, unlike a failed open, which puts the
  // name and path in front.
  EXPECT_EQ(query("db", "SELECT * FROM nope").text, "no such table: nope");
  EXPECT_EQ(query("db", "SELEC 1").text, R"(near "SELEC": syntax error)");
  // The search expression ends after AND, so FTS5 reports the error near an empty token.
  EXPECT_EQ(query("db", "SELECT * FROM addresses WHERE addresses MATCH 'harbour AND'").text,
            "fts5: syntax error near \"\"");
}

TEST_F(SearchRegistry, APoisonedLockRefusesEveryCommand) {
  ASSERT_TRUE(open("db", path("address_x.db")).ok);
  auto state = t.app().states().get<SqliteSearchState>();
  try {
    // The exception leaves the block while the guard is alive, and unwinding through the guard is
    // what marks the lock as poisoned.
    auto guard = state->databases.lock();
    throw std::runtime_error("a fault while holding the registry");
  } catch (const std::runtime_error&) {
  }
  const std::string poisoned = "poisoned lock: another task failed inside";
  // One lock covers the whole registry, so even opening an unrelated name is refused, and a
  // healthy connection can no longer be queried or closed.
  EXPECT_EQ(open("other", path("place_x.db")).text, poisoned);
  EXPECT_EQ(is_open("db").text, poisoned);
  EXPECT_EQ(query("db", "SELECT 1").text, poisoned);
  EXPECT_EQ(t.call("sqlite_search_close", {{"dbName", "db"}}).text, poisoned);
}

// Calls the registry functions directly because the deadline is an argument of search_query. The
// recursive query has no end, and max(i) cannot give a row before its input ends, so nothing but
// the 100 ms limit stops it.
TEST(SearchRegistryDeadline, ARunawayQueryIsInterruptedAndTheRegistryStaysUsable) {
  testkit::TempDir root;
  make_database(root.path() / "s.db", "CREATE TABLE t (x)");
  SqliteSearchState state;
  ASSERT_TRUE(search_open(state, &root.path(), "s", (root.path() / "s.db").string()));
  auto runaway = search_query(state, "s",
                              "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c) "
                              "SELECT max(i) FROM c",
                              Json::array(), std::chrono::milliseconds(100));
  ASSERT_FALSE(runaway);
  EXPECT_EQ(runaway.error(), "interrupted");
  // The interrupt must end with the query it was meant for: the same connection answers the next
  // one.
  auto after = search_query(state, "s", "SELECT 7 AS n", Json::array());
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(json::dump(*after), R"([{"n":7}])");
}

}  // namespace
}  // namespace vorda::storage
