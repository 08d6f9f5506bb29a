/*
 * Gives each test a fresh application and a temporary folder. SetUp points the data root there,
 * opens the database with WAL and foreign keys on, and registers its state, so the command helpers
 * work on the very connection that in_transaction inspects.
 */
#pragma once
// A core with an area-study database on a temporary file, registered as start-up would.

#include <memory>

#include "main/dispatcher.h"
#include "sql_fixture.h"
#include "storage/storage_state.h"

namespace vorda::testkit {

class AreaStudyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.app().data_root_cell().set(root.path());
    state = std::make_shared<storage::AreaStudyState>();
    **state->db.lock() = make_database(root.path() / "vorda_area_study.db",
                                       "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;");
    t.app().states().manage(state);
  }

  Reply exec(const std::string& sql) { return call(t, "area_study_exec", {{"sql", sql}}); }
  Reply run(const std::string& sql, json::Json params = json::Json::array()) {
    return call(t, "area_study_run", {{"sql", sql}, {"params", params}});
  }
  Reply query(const std::string& sql, json::Json params = json::Json::array()) {
    return call(t, "area_study_query", {{"sql", sql}, {"params", params}});
  }
  // Asks the commands' own connection, since a second one could not see a transaction left open
  // here.
  bool in_transaction() { return (*state->db.lock())->in_transaction(); }

  TestApp t;
  TempDir root;
  std::shared_ptr<storage::AreaStudyState> state;
};

}  // namespace vorda::testkit
