#include "storage/sql_deadline.h"

namespace vorda::storage {

namespace {
// Virtual-machine steps between two looks at the clock: a few microseconds of work.
constexpr int kStepsBetweenChecks = 1000;
}  // namespace

SqlDeadline::SqlDeadline(sqlite3* db, std::chrono::milliseconds budget)
    : db_(db), until_(std::chrono::steady_clock::now() + budget) {
  sqlite3_progress_handler(db_, kStepsBetweenChecks, &SqlDeadline::on_progress, this);
}

SqlDeadline::~SqlDeadline() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }

int SqlDeadline::on_progress(void* self) {
  return std::chrono::steady_clock::now() >= static_cast<SqlDeadline*>(self)->until_ ? 1 : 0;
}

}  // namespace vorda::storage
