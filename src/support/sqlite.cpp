/*
 * Wraps a SQLite connection and its prepared statements in move-only owners that release their
 * handle on destruction. Result codes become Result or Status values, their text read from the
 * connection right after the failing call, before another call can replace it. A Statement comes
 * from Db::prepare, has its parameters bound and is then stepped; reset() readies it for another
 * round.
 */
#include "support/sqlite.h"

#include <fmt/format.h>

namespace vorda::sqlite {

Db::~Db() { close(); }
Db::Db(Db&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    other.db_ = nullptr;
  }
  return *this;
}

void Db::close() {
  if (db_) {
    // While statements are still unfinalized, close_v2 puts off freeing the connection until the
    // last of them is gone, so a Statement may be destroyed after its Db.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Result<Db> Db::open(const std::string& path, int flags, bool uri) {
  // c_str() would end at the first NUL and so name another, shorter path.
  if (path.find('\0') != std::string::npos) return err("nul byte found in provided data");
  if (!uri)
    flags &= ~SQLITE_OPEN_URI;
  else
    flags |= SQLITE_OPEN_URI;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // SQLite usually hands back a handle even when opening fails. Owning it before the check closes
  // it on the error return, after its message has been copied.
  Db db(raw);
  if (rc != SQLITE_OK) {
    std::string message = raw ? error_text(raw) : code_text(rc);
    return err(std::move(message));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return db;
}

Status Db::exec(std::string_view sql) {
  // sqlite3_exec needs a terminated text, which a string_view does not promise.
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string m = message && *message ? message : last_message();
    sqlite3_free(message);
    return err(std::move(m));
  }
  return {};
}

Result<Statement> Db::prepare(std::string_view sql, std::string_view* tail) {
  sqlite3_stmt* stmt = nullptr;
  const char* rest = nullptr;
  // `rest` points into the buffer of `sql`, so the difference is a byte offset: for "SELECT 1;
  // SELECT 2" it is 9 and the tail is " SELECT 2". Text with only spaces or a comment gives
  // SQLITE_OK and a null statement.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &rest);
  if (rc != SQLITE_OK) return err(last_message());
  if (tail) *tail = sql.substr(static_cast<std::size_t>(rest - sql.data()));
  return Statement(stmt, db_);
}

DbError Db::last_error() const {
  return {sqlite3_extended_errcode(db_), error_text(db_), sqlite3_error_offset(db_)};
}

std::string Db::last_message() const { return db_ ? error_text(db_) : "out of memory"; }

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}
Statement::Statement(Statement&& other) noexcept : stmt_(other.stmt_), db_(other.db_) {
  other.stmt_ = nullptr;
}
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = other.stmt_;
    db_ = other.db_;
    other.stmt_ = nullptr;
  }
  return *this;
}

std::string Statement::column_name(int i) const {
  const char* n = sqlite3_column_name(stmt_, i);
  return n ? n : "";
}

Status Statement::check_parameter_count(std::size_t given) const {
  auto needed = static_cast<std::size_t>(parameter_count());
  if (given != needed)
    return err(fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", given,
                           needed));
  return {};
}

Status Statement::bind_status(int rc) {
  if (rc == SQLITE_OK) return {};
  return err(error_text(db_));
}
Status Statement::bind_null(int i) { return bind_status(sqlite3_bind_null(stmt_, i)); }
Status Statement::bind_int(int i, std::int64_t v) {
  return bind_status(sqlite3_bind_int64(stmt_, i, v));
}
Status Statement::bind_double(int i, double v) {
  return bind_status(sqlite3_bind_double(stmt_, i, v));
}
Status Statement::bind_text(int i, std::string_view v) {
  return bind_status(
      sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Status Statement::bind_static_text(int i, std::string_view v) {
  // A null pointer would bind NULL, not an empty text.
  return bind_status(sqlite3_bind_text64(stmt_, i, v.empty() ? "" : v.data(), v.size(),
                                         SQLITE_STATIC, SQLITE_UTF8));
}
Status Statement::bind_blob(int i, const void* data, std::size_t size) {
  // Zero bytes bind an empty blob; a null pointer would bind NULL instead.
  return bind_status(sqlite3_bind_blob64(stmt_, i, size ? data : "", size, SQLITE_TRANSIENT));
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return err(error_text(db_));
}

Status Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::move(r).take_error();
    if (!*r) return {};
  }
}

void Statement::reset() {
  // The code sqlite3_reset returns only repeats the failure step() already reported. Bindings
  // survive a reset, so they are cleared to keep an old value out of the next run.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string Statement::column_text(int i) const {
  // The text is fetched before its length, since fetching may convert the value and the count must
  // fit the converted form. Counting bytes keeps embedded NULs.
  auto p = sqlite3_column_text(stmt_, i);
  int n = sqlite3_column_bytes(stmt_, i);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
           : std::string();
}

std::optional<std::string> Statement::column_optional_text(int i) const {
  // Asked before column_text, because the type is undefined once a conversion has taken place.
  if (column_type(i) == SQLITE_NULL) return std::nullopt;
  return column_text(i);
}

Blob Statement::column_blob(int i) const {
  auto p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
  int n = sqlite3_column_bytes(stmt_, i);
  return p ? Blob(p, p + n) : Blob();
}

std::string code_text(int code) { return sqlite3_errstr(code); }

std::string error_text(sqlite3* db) {
  const char* message = sqlite3_errmsg(db);
  // A function may fail with an empty message; the caller would otherwise see "".
  if (!message || !*message) return code_text(sqlite3_extended_errcode(db));
  return message;
}

}  // namespace vorda::sqlite
