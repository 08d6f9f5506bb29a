#pragma once
// A time limit on the interface's SQL. Each SQL channel runs its calls one at a time, in order,
// under its database's lock, so a runaway statement (an endless recursive query, a huge cross
// join) would otherwise hold up every later call of that database for good; past the deadline
// SQLite stops it with its "interrupted" error.

#include <sqlite3.h>

#include <chrono>

namespace vorda::storage {

// Long enough for any real search or schema change of the interface, short enough that a
// stuck window comes back.
inline constexpr std::chrono::milliseconds kSqlDeadline{5000};

// Installs the limit on a connection for the guard's lifetime. Take it while holding the
// connection's lock, for the whole of one command.
class SqlDeadline {
 public:
  SqlDeadline(sqlite3* db, std::chrono::milliseconds budget);
  ~SqlDeadline();
  SqlDeadline(const SqlDeadline&) = delete;
  SqlDeadline& operator=(const SqlDeadline&) = delete;

 private:
  static int on_progress(void* self);
  sqlite3* db_;
  std::chrono::steady_clock::time_point until_;
};

}  // namespace vorda::storage
