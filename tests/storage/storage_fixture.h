#pragma once
// A core with the user-data database open under a temporary data root, called through the
// dispatcher as the interface calls it.

#include <gtest/gtest.h>

#include <string>

#include "db_probe.h"
#include "storage/init_storage.h"
#include "storage/storage_state.h"
#include "testkit/test_app.h"

namespace vorda::storage::testing {

class StorageFixture {
 public:
  StorageFixture() {
    const auto root = t.home() / "data";
    std::filesystem::create_directories(root);
    t.app().data_root_cell().set(root);
    EXPECT_TRUE(init_storage(t.app()).ok());
    probe = open_probe(root / "vorda_data.db");
  }

  // Arguments are built as JSON, so record texts go in exactly as written here.
  testkit::Reply call(std::string_view command, const json::Json& args = json::Json::object()) {
    return t.invoke(command, json::dump(args));
  }
  testkit::Reply write(std::string_view command, std::string_view data_json) {
    return call(command, {{"dataJson", std::string(data_json)}});
  }

  StorageState& state() { return *t.app().states().get<StorageState>(); }
  void set_clock(std::int64_t now) {
    state().clock = [now] { return now; };
  }
  std::vector<std::string> column(const std::string& sql) { return column_of(probe, sql); }

  testkit::TestApp t;
  sqlite::Db probe;
};

}  // namespace vorda::storage::testing
