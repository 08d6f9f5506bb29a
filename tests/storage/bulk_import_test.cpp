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
void PrintTo(const BulkCase& c, std::ostream* os) { *os << c.table; }

class BulkImports : public ::testing::TestWithParam<BulkCase> {
 protected:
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
  EXPECT_EQ(rows("data_json"), (V{R"({"id":"a","v":2})", R"({"id":"b"})"}));
  EXPECT_EQ(import("[]").text, "0");
}

TEST_P(BulkImports, RecordsWithoutAnIdAreSkippedAndNotCounted) {
  auto r = import(R"([null, 5, "s", {"v":1}, {"id":""}, {"id":"kept"}])");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "1");
  EXPECT_EQ(rows("id"), V{"kept"});
}

TEST_P(BulkImports, RecordRefusedByTheDatabaseIsSkippedAndTheOthersStored) {
  exec_ok(f.probe, std::string("CREATE TRIGGER refuse BEFORE INSERT ON ") + GetParam().table +
                       " WHEN NEW.id = 'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto r = import(R"([{"id":"a"},{"id":"bad"},{"id":"c"}])");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "2");
  EXPECT_EQ(rows("id"), (V{"a", "c"}));
}

TEST_P(BulkImports, FailureThatEndsTheTransactionIsAnsweredAndStoresNothing) {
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
  r = import(std::string(128, '[') + std::string(128, ']'));
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.text.find("recursion limit exceeded"), std::string::npos) << r.text;
  EXPECT_EQ(rows("id"), V{});
}

TEST_P(BulkImports, PoisonedLockIsRefused) {
  f.state().db.lock()->poison();
  EXPECT_EQ(import("[]").text, "DB lock poisoned: poisoned lock: another task failed inside");
}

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
  EXPECT_EQ(f.column("SELECT is_active || priority || sync_status FROM user_pins"), V{"10s"});
  r = f.call("storage_bulk_import_map_tiles", {{"recordsJson", R"([{"id":"m"}])"}});
  ASSERT_EQ(r.text, "1");
  EXPECT_EQ(f.column("SELECT bounds_json || coalesce(user_id, '-') FROM map_tiles"), V{"null-"});
}

}  // namespace
}  // namespace vorda::storage
