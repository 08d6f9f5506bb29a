/*
 * Runs parameterised SQL and turns the text in column 0 back into JSON. Each public call except
 * read_text_column goes through prepare_bound, directly or by way of run_statement, and then steps
 * or runs the statement. The two reads treat bad data differently: list_read drops the row and
 * goes on, while single_read reports a value that is not valid UTF-8 text as an error and answers
 * null for a text that does not parse.
 */
#include "storage/record_read.h"
#include "storage/value_rules.h"

#include <fmt/format.h>

#include <optional>

#include "support/json_fast.h"
#include "support/unicode.h"

namespace vorda::storage {
namespace {

// Used for the error in read_text_column, which has already ruled out SQLITE_TEXT, so the default
// branch is not reached from there.
const char* type_name(int type) {
  switch (type) {
    case SQLITE_NULL:
      return "Null";
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Text";
  }
}

// A stored text as a value to answer; nothing for a text that is no JSON value.
std::optional<json::Json> parse_stored(std::string_view text) {
  auto parsed = parse_record(text);
  if (!parsed) return std::nullopt;
  return std::move(parsed.value());
}

Result<sqlite::Statement> prepare_bound(sqlite::Db& db, std::string_view sql,
                                        const TextParams& params) {
  auto stmt = db.prepare(sql);
  if (!stmt) return stmt;
  // SQLite numbers parameters from 1, so params[0] goes to ?1.
  for (std::size_t i = 0; i < params.size(); ++i)
    if (auto s = stmt->bind_text(static_cast<int>(i + 1), params[i]); !s)
      return std::move(s).take_error();
  return stmt;
}

}  // namespace

Result<std::string> read_text_column(const sqlite::Statement& stmt) {
  int type = stmt.column_type(0);
  if (type != SQLITE_TEXT)
    return err(fmt::format("Invalid column type {} at index: 0, name: {}", type_name(type),
                           stmt.column_name(0)));
  std::string text = stmt.column_text(0);
  // SQLite does not check the encoding of stored text, so a TEXT value can still hold broken
  // UTF-8.
  if (!unicode::valid_utf8(text))
    return err(fmt::format("Invalid UTF-8 text at index: 0, name: {}", stmt.column_name(0)));
  return text;
}

Result<std::string> list_read(sqlite::Db& db, std::string_view sql, const TextParams& params) {
  auto stmt = prepare_bound(db, sql, params);
  if (!stmt) return std::move(stmt).take_error();
  json::FastReader fast;
  std::string list = "[";
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).take_error();
    if (!*row) break;
    if (stmt->column_type(0) != SQLITE_TEXT) continue;
    // Length to return to if the row is dropped. Taken before the comma, so that cutting back
    // removes the separator along with the value.
    const std::size_t before = list.size();
    if (before > 1) list += ',';
    const std::size_t start = list.size();
    // The pointer is SQLite's own buffer and is valid only until the next step; asking for the
    // text before the byte count makes the count match that text.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt->handle(), 0));
    const std::string_view stored(data, static_cast<std::size_t>(stmt->column_bytes(0)));
    // When the fast reader declines, the slower parse appends at the end of list, so this relies
    // on a declined append leaving list unchanged. Example of a dropped row: list is [{"a":1} with
    // length 8, the comma makes it 9, null follows, and the resize goes back to 8.
    if (!fast.append_normal(stored, list)) {
      auto text = read_text_column(*stmt);
      auto value = text ? parse_stored(*text) : std::nullopt;
      if (value) list += json::dump(*value);
    }
    // Rows holding no value, or null, are left out.
    if (list.size() == start || std::string_view(list).substr(start) == "null") list.resize(before);
  }
  list += ']';
  return list;
}

Result<json::Json> single_read(sqlite::Db& db, std::string_view sql, const TextParams& params) {
  auto stmt = prepare_bound(db, sql, params);
  if (!stmt) return std::move(stmt).take_error();
  auto row = stmt->step();
  if (!row) return std::move(row).take_error();
  if (!*row) return json::Json(nullptr);
  auto text = read_text_column(*stmt);
  if (!text) return std::move(text).take_error();
  return parse_stored(*text).value_or(json::Json(nullptr));
}

Result<std::int64_t> run_statement(sqlite::Db& db, std::string_view sql, const TextParams& params) {
  auto stmt = prepare_bound(db, sql, params);
  if (!stmt) return std::move(stmt).take_error();
  if (auto s = stmt->run(); !s) return std::move(s).take_error();
  // Must be read straight after the run, because the next write on this connection replaces the
  // count.
  return db.changes();
}

// A table name cannot be a bound parameter, so it is formatted in, while the id is bound. The row
// count is dropped, so deleting an id that does not exist still succeeds.
Status delete_row_by_id(sqlite::Db& db, std::string_view table, const std::string& id) {
  auto r = run_statement(db, fmt::format("DELETE FROM {} WHERE id = ?1", table), {id});
  if (!r) return std::move(r).take_error();
  return {};
}

}  // namespace vorda::storage
