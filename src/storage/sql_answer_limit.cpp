#include "storage/sql_answer_limit.h"

#include <map>
#include <string>
#include <utility>

#include "storage/sql_values.h"

namespace vorda::storage {

AnswerLengthLimit::AnswerLengthLimit(sqlite3_stmt* stmt)
    : db_(sqlite3_stmt_readonly(stmt) ? sqlite3_db_handle(stmt) : nullptr) {
  if (db_) before_ = sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, static_cast<int>(kMaxAnswerBytes));
}

AnswerLengthLimit::~AnswerLengthLimit() {
  if (db_) sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, before_);
}

bool AnswerLengthLimit::refused_a_value() const {
  return db_ && sqlite3_errcode(db_) == SQLITE_TOOBIG;
}

namespace {

// The built-in printf, on a connection opened at the first call: for each number of arguments,
// one statement with a letter put before the format and one without.
class BuiltinPrintf {
 public:
  BuiltinPrintf() = default;
  BuiltinPrintf(const BuiltinPrintf&) = delete;
  BuiltinPrintf& operator=(const BuiltinPrintf&) = delete;
  ~BuiltinPrintf() {
    for (auto& [shape, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
  }

  // Null, with SQLite's error left on connection(), when it cannot be had.
  sqlite3_stmt* statement(int arguments, bool marked) {
    const std::pair shape{arguments, marked};
    if (auto it = statements_.find(shape); it != statements_.end()) return it->second;
    if (!db_ && sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                nullptr) != SQLITE_OK)
      return nullptr;
    std::string sql = "SELECT printf(";
    for (int i = 0; i < arguments; ++i) sql += i > 0 ? ",?" : marked ? "'x' || ?" : "?";
    sql += ")";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return nullptr;
    statements_.emplace(shape, stmt);
    return stmt;
  }
  sqlite3* connection() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::map<std::pair<int, bool>, sqlite3_stmt*> statements_;
};

void fail_with(sqlite3_context* context, sqlite3* db) {
  if (!db) return sqlite3_result_error_nomem(context);
  sqlite3_result_error(context, sqlite3_errmsg(db), -1);
  sqlite3_result_error_code(context, sqlite3_errcode(db));
}

// Runs the built-in with the caller's arguments (one past the limit is refused as it is bound);
// on a row, `stmt` holds it until reset.
bool run_builtin(sqlite3_stmt* stmt, int argc, sqlite3_value** argv) {
  for (int i = 0; i < argc; ++i)
    if (sqlite3_bind_value(stmt, i + 1, argv[i]) != SQLITE_OK) return false;
  return sqlite3_step(stmt) == SQLITE_ROW;
}

void done_with(sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
}

// The format runs with a letter put before it: it then always makes a text, so NULL is the value
// it gave up on, and the letter is taken off again. Only a text of that letter alone, where the
// format made nothing, asks the format itself, which gives NULL for nothing made (an empty
// format) and the empty text for an empty value.
void printf_with_lengths(sqlite3_context* context, int argc, sqlite3_value** argv) {
  auto& builtin = *static_cast<BuiltinPrintf*>(sqlite3_user_data(context));
  const bool formats = argc > 0 && sqlite3_value_type(argv[0]) != SQLITE_NULL;
  sqlite3_stmt* stmt = builtin.statement(argc, formats);
  if (!stmt) return fail_with(context, builtin.connection());
  sqlite3_limit(builtin.connection(), SQLITE_LIMIT_LENGTH,
                sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LENGTH, -1));
  if (!run_builtin(stmt, argc, argv)) {
    fail_with(context, builtin.connection());
  } else if (!formats) {
    sqlite3_result_value(context, sqlite3_column_value(stmt, 0));
  } else if (sqlite3_column_type(stmt, 0) == SQLITE_NULL) {
    sqlite3_result_error_toobig(context);
  } else if (const int bytes = sqlite3_column_bytes(stmt, 0); bytes > 1) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_result_text(context, text + 1, bytes - 1, SQLITE_TRANSIENT);
  } else {
    done_with(stmt);
    sqlite3_stmt* plain = builtin.statement(argc, false);
    if (!plain) return fail_with(context, builtin.connection());
    if (!run_builtin(plain, argc, argv))
      fail_with(context, builtin.connection());
    else
      sqlite3_result_value(context, sqlite3_column_value(plain, 0));
    return done_with(plain);
  }
  done_with(stmt);
}

void release(void* builtin) { delete static_cast<BuiltinPrintf*>(builtin); }

}  // namespace

void report_printf_past_the_limit(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  for (const char* name : {"printf", "format"})
    sqlite3_create_function_v2(db, name, -1, kFlags, new BuiltinPrintf, &printf_with_lengths,
                               nullptr, nullptr, &release);
}

}  // namespace vorda::storage
