#pragma once
// The bound on what a query of the interface's own SQL may make: while a read-only statement
// builds its rows, SQLite makes no value longer than an answer may be (kMaxAnswerBytes), and
// stops the statement with its "string or blob too big" instead, so a query whose answer would
// pass the cap stops while the value is being built, holding no more than the cap, not after.

#include <sqlite3.h>

namespace vorda::storage {

// Sets the bound on the statement's connection for the guard's lifetime; a statement that writes
// is left as it is (the values it stores are no answer). Take it while holding the connection's
// lock, around the steps of one statement.
class AnswerLengthLimit {
 public:
  explicit AnswerLengthLimit(sqlite3_stmt* stmt);
  ~AnswerLengthLimit();
  AnswerLengthLimit(const AnswerLengthLimit&) = delete;
  AnswerLengthLimit& operator=(const AnswerLengthLimit&) = delete;

  // Whether the statement's last failure was a value refused by the bound.
  bool refused_a_value() const;

 private:
  sqlite3* db_;
  int before_ = 0;
};

// SQLite's own printf and format give NULL for a value past the connection's length limit, as if
// it had been asked for nothing: on `db` they answer "string or blob too big" instead, and are
// otherwise SQLite's own (they run on a connection in memory of their own, under the same limit).
// Safe to call again on the same connection.
void report_printf_past_the_limit(sqlite3* db);

}  // namespace vorda::storage
