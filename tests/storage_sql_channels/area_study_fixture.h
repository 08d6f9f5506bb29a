/*
 * Puts a database with foreign keys enforced into an AreaStudyState, registers that state with the
 * app and sends SQL through the three area-study commands. The test holds the state through its
 * own shared pointer, so it can also inspect the connection or poison its lock directly.
 */
#pragma once
// A core with an area-study database on a temporary file, registered as start-up would.

#include <memory>

#include <gtest/gtest.h>

#include "storage/storage_state.h"
#include "testkit/databases.h"
#include "testkit/test_app.h"

namespace vorda::testkit {

class AreaStudyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = std::make_shared<storage::AreaStudyState>();
    **state->db.lock() = make_database(t.root() / "vorda_area_study.db",
                                       "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;");
    t.app().states().manage(state);
  }

  Reply exec(const std::string& sql) { return t.call("area_study_exec", {{"sql", sql}}); }
  Reply run(const std::string& sql, json::Json params = json::Json::array()) {
    return t.call("area_study_run", {{"sql", sql}, {"params", params}});
  }
  Reply query(const std::string& sql, json::Json params = json::Json::array()) {
    return t.call("area_study_query", {{"sql", sql}, {"params", params}});
  }
  // Asks the connection under its lock, since the commands' answers do not tell whether a
  // transaction is open.
  bool in_transaction() { return (*state->db.lock())->in_transaction(); }

  RootedApp t;
  std::shared_ptr<storage::AreaStudyState> state;
};

}  // namespace vorda::testkit
