#pragma once
// A core with the user-data database open under its data root, called through the dispatcher as
// the interface calls it, and a second connection to the same file for checks of what is on disk.

#include <gtest/gtest.h>

#include <string>

#include "storage/init_storage.h"
#include "storage/storage_state.h"
#include "testkit/databases.h"
#include "testkit/test_app.h"

namespace vorda::storage::testing {

class StorageFixture : public testkit::RootedApp {
 public:
  StorageFixture() {
    EXPECT_TRUE(init_storage(app()).ok());
    probe = testkit::open_database(root() / "vorda_data.db");
  }

  testkit::Reply write(std::string_view command, std::string_view data_json) {
    return call(command, {{"dataJson", std::string(data_json)}});
  }

  StorageState& state() { return *app().states().get<StorageState>(); }
  void set_clock(std::int64_t now) {
    state().clock = [now] { return now; };
  }
  std::vector<std::string> column(const std::string& sql) { return testkit::column_of(probe, sql); }

  sqlite::Db probe;
};

}  // namespace vorda::storage::testing
