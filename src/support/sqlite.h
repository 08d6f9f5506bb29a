#pragma once
// Thin owner of SQLite connections and statements. Every connection gets extended result codes
// and a busy timeout of 5,000 ms; URI file names are off unless the caller asks for them.
// Errors carry SQLite's own message text unchanged.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace vorda::sqlite {

inline constexpr int kBusyTimeoutMs = 5000;

struct DbError {
  int code = SQLITE_ERROR;  // extended result code
  std::string message;      // sqlite3_errmsg at the time of the failure
  int offset = -1;          // byte offset in the SQL text, -1 when SQLite gave none
};

class Statement;

class Db {
 public:
  Db() = default;
  ~Db();
  Db(Db&& other) noexcept;
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // `flags` are SQLite's open flags; SQLITE_OPEN_URI is added only when `uri` is set.
  static Result<Db> open(const std::string& path, int flags, bool uri = false);
  static Result<Db> open(const std::filesystem::path& path, int flags, bool uri = false) {
    return open(path.string(), flags, uri);
  }

  sqlite3* handle() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

  // Runs every statement of `sql`; the error is SQLite's message.
  Status exec(std::string_view sql);
  // Compiles the first statement of `sql`; `tail` receives what follows it.
  Result<Statement> prepare(std::string_view sql, std::string_view* tail = nullptr);

  DbError last_error() const;
  std::string last_message() const;
  std::int64_t changes() const { return sqlite3_changes64(db_); }
  std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
  bool in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }
  void close();

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// A column value or a bound parameter.
struct Null {};
using Blob = std::vector<std::uint8_t>;

class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* handle() const { return stmt_; }
  int parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }
  int column_count() const { return sqlite3_column_count(stmt_); }
  std::string column_name(int i) const;
  bool readonly() const { return sqlite3_stmt_readonly(stmt_) != 0; }

  // "Wrong number of parameters passed to query. Got {}, needed {}" unless `given` matches.
  Status check_parameter_count(std::size_t given) const;

  // Indexes start at 1, as in SQLite.
  Status bind_null(int i);
  Status bind_int(int i, std::int64_t v);
  Status bind_double(int i, double v);
  Status bind_text(int i, std::string_view v);
  // Binds `v` where it lies, without SQLite's copy: it must stay unchanged until the statement
  // is reset or the parameter bound again.
  Status bind_static_text(int i, std::string_view v);
  Status bind_blob(int i, const void* data, std::size_t size);
  Status bind_optional_text(int i, const std::optional<std::string>& v) {
    return v ? bind_text(i, *v) : bind_null(i);
  }

  // True when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps to the end, for statements that return no rows.
  Status run();
  void reset();

  int column_type(int i) const { return sqlite3_column_type(stmt_, i); }
  int column_bytes(int i) const { return sqlite3_column_bytes(stmt_, i); }
  std::int64_t column_int(int i) const { return sqlite3_column_int64(stmt_, i); }
  double column_double(int i) const { return sqlite3_column_double(stmt_, i); }
  std::string column_text(int i) const;
  std::optional<std::string> column_optional_text(int i) const;
  Blob column_blob(int i) const;

 private:
  friend class Db;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  Status bind_status(int rc);
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

// The text SQLite gives for a result code, for errors that have no connection message.
std::string code_text(int code);

// The connection's last error message, or its error code's text when the message is empty.
std::string error_text(sqlite3* db);

}  // namespace vorda::sqlite
