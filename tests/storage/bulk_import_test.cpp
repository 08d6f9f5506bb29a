// Bulk imports: one transaction, counted records, and what a failure leaves behind.

#include <gtest/gtest.h>

#include "storage_fixture.h"

namespace vorda::storage {
namespace {

using json::Json;
using testing::StorageFixture;
using testkit::exec_ok;
using V = std::vector<std::string>;

struct BulkCase {
  const char* command;
  const char* table;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BulkCase; without it a failing case would be shown as raw bytes.
void PrintTo(const BulkCase& c, std::ostream* os) { *os << c.table; }

class BulkImports : public ::testing::TestWithParam<BulkCase> {
 protected:
  // The array travels as one JSON string inside the arguments, so malformed records still reach
  // the command's own parser.
  testkit::Reply import(std::string_view records) {
    return f.call(GetParam().command, {{"recordsJson", std::string(records)}});
  }
  V rows(const std::string& what) {
    return f.column("SELECT " + what + " FROM " + GetParam().table + " ORDER BY id");
  }
  StorageFixture f;
};

TEST_P(BulkImports, StoreEachRecordCompactAndCountThem) {
  auto r = import(R"([{"id":"a","z":1, "b":[1.0]},{"id":"b"},{"id":"a","v":2}])");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "3");
  // The second "a" replaces the first one whole, z and b included. Two rows remain, yet the answer
  // is 3 because it counts records stored, not rows left.
  EXPECT_EQ(rows("data_json"), (V{R"({"id":"a","v":2})", R"({"id":"b"})"}));
  EXPECT_EQ(import("[]").text, "0");
}

TEST_P(BulkImports, RecordsWithoutAnIdAreSkippedAndNotCounted) {
  // Three values that are no objects, one object without an id and one whose id is empty: an empty
  // id counts as none, so only "kept" is stored.
  auto r = import(R"([null, 5, "s", {"v":1}, {"id":""}, {"id":"kept"}])");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "1");
  EXPECT_EQ(rows("id"), V{"kept"});
}

TEST_P(BulkImports, RecordRefusedByTheDatabaseIsSkippedAndTheOthersStored) {
  // RAISE(ABORT) undoes just the refused insert and keeps the transaction open, so "c" can still
  // be stored after "bad".
  exec_ok(f.probe, std::string("CREATE TRIGGER refuse BEFORE INSERT ON ") + GetParam().table +
                       " WHEN NEW.id = 'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto r = import(R"([{"id":"a"},{"id":"bad"},{"id":"c"}])");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "2");
  EXPECT_EQ(rows("id"), (V{"a", "c"}));
}

TEST_P(BulkImports, FailureThatEndsTheTransactionIsAnsweredAndStoresNothing) {
  // RAISE(ROLLBACK) ends the whole transaction and takes "a" with it. An import that carried on
  // would store "c" outside any transaction, so the empty table below shows that it stopped at
  // "bad".
  exec_ok(f.probe, std::string("CREATE TRIGGER undo BEFORE INSERT ON ") + GetParam().table +
                       " WHEN NEW.id = 'bad' BEGIN SELECT RAISE(ROLLBACK, 'all undone'); END");
  auto r = import(R"([{"id":"a"},{"id":"bad"},{"id":"c"}])");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "all undone");
  EXPECT_EQ(rows("id"), V{});
  EXPECT_FALSE(f.state().db.lock().value()->in_transaction());
}

TEST_P(BulkImports, BadTextAnswersTheReadersFaultAndStoresNothing) {
  auto r = import("[{\"id\":\"a\"},\n {\"id\" 1}]");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.text.find(" at line 2 column"), std::string::npos) << r.text;
  r = import(R"( {"id":"a"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "invalid type: map, expected a sequence at line 1 column 2");
  // The explicit length of 17 carries the zero byte and the text after it, where a plain literal
  // would end at 12 characters. The zero byte is therefore the fault at column 13.
  r = import(std::string_view("[{\"id\":\"a\"}]\0junk", 17));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text,
            "syntax error while parsing value - invalid literal; last read: '\"a\"}]<U+0000>'; "
            "expected end of input at line 1 column 13");
  // The brackets balance, so nesting depth is the only fault.
  r = import(std::string(128, '[') + std::string(128, ']'));
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.text.find("recursion limit exceeded"), std::string::npos) << r.text;
  EXPECT_EQ(rows("id"), V{});
}

TEST_P(BulkImports, PoisonedLockIsRefused) {
  // The mark outlasts the guard, which is released at the end of this statement; even an empty
  // array is refused afterwards.
  f.state().db.lock()->poison();
  EXPECT_EQ(import("[]").text, "DB lock poisoned: poisoned lock: another task failed inside");
}

// A pair added here needs a table with id and data_json columns, since the tests above read both.
INSTANTIATE_TEST_SUITE_P(
    Storage, BulkImports,
    ::testing::Values(BulkCase{"storage_bulk_import_pins", "user_pins"},
                      BulkCase{"storage_bulk_import_destinations", "emergency_destinations"},
                      BulkCase{"storage_bulk_import_vehicle_profiles", "vehicle_profiles"},
                      BulkCase{"storage_bulk_import_trips", "saved_trips"},
                      BulkCase{"storage_bulk_import_map_tiles", "map_tiles"}));

TEST(BulkImportColumns, PinsAndMapTilesTakeTheWritersRules) {
  StorageFixture f;
  auto r =
      f.call("storage_bulk_import_pins",
             {{"recordsJson", R"([{"id":"p","isActive":0,"priority":1.5,"syncStatus":"s"}])"}});
  ASSERT_EQ(r.text, "1");
  // Reads as 1, 0 and "s": the number 0 is not taken as false, nor 1.5 as a priority, so both
  // columns hold what a record without these fields gets.
  EXPECT_EQ(f.column("SELECT is_active || priority || sync_status FROM user_pins"), V{"10s"});
  r = f.call("storage_bulk_import_map_tiles", {{"recordsJson", R"([{"id":"m"}])"}});
  ASSERT_EQ(r.text, "1");
  // bounds_json holds the text null, while user_id is an SQL NULL; without coalesce that would
  // turn the whole concatenation into NULL.
  EXPECT_EQ(f.column("SELECT bounds_json || coalesce(user_id, '-') FROM map_tiles"), V{"null-"});
}

// The fast reader and the reference give the same rows and the same list: the records of one
// import go through the fast reader, the same records beside a float negative zero through the
// reference, and rows stored as received are answered in normal form either way.
TEST(BulkImportTexts, StoredRowsAndListAreTheReferencesOwn) {
  const std::vector<std::string> records = {
      R"({"priority":2,"id":"r1","lastUpdated":5,"z":"\"\\\/\b\f\n\r\t\u0001\u007f"})",
      R"({"id":"r2","id":"r2","lastUpdated":4,"n":[1.0,1e2,0.1,1e21,5e-324,18446744073709551615]})",
      R"({"id":"r3","lastUpdated":3,"big":123456789012345678901234567890,"tiny":1e-400})",
      R"({"id":"r4","lastUpdated":2,"s":"\u00e9\ud83d\ude00","k":{"b":1,"a":{"d":0,"c":[]}}})",
      R"({"id":"r5","lastUpdated":1,"isActive":true,"syncStatus":"synced","priority":-1})",
  };
  std::string array = "[";
  for (const auto& r : records) array += (array.size() > 1 ? "," : "") + r;
  array += "]";
  std::vector<std::string> expected_rows;
  for (const auto& r : records) expected_rows.push_back(json::dump(*json::parse(r)));
  std::sort(expected_rows.begin(), expected_rows.end());

  // The second text swaps the closing bracket for one more record. That record has no id, so it is
  // skipped and both texts must give 5 and the same rows.
  for (const std::string& text : {array, array.substr(0, array.size() - 1) + ",{\"n\":-0.0}]"}) {
    SCOPED_TRACE(text);
    StorageFixture f;
    auto r = f.call("storage_bulk_import_pins", {{"recordsJson", text}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, "5");
    EXPECT_EQ(f.column("SELECT data_json FROM user_pins ORDER BY data_json"), expected_rows);
    EXPECT_EQ(f.column("SELECT priority || is_active || sync_status FROM user_pins ORDER BY id"),
              (V{"21local-only", "01local-only", "01local-only", "01local-only", "-11synced"}));
    // Without a priority this row gets 0, and with lastUpdated 0 it is listed after r4 and before
    // r5, whose priority is -1.
    ASSERT_TRUE(
        f.write("storage_add_pin", R"({"lastUpdated":0,"id":"raw","b":[1.50],"a":-0.0})").ok);
    std::string list = "[";
    for (const auto& row : f.column("SELECT data_json FROM user_pins ORDER BY priority DESC, "
                                    "last_updated DESC"))
      list += (list.size() > 1 ? "," : "") + json::dump(*json::parse(row));
    list += "]";
    EXPECT_EQ(f.call("storage_get_pins", Json::object()).text, list);
  }
}

}  // namespace
}  // namespace vorda::storage
