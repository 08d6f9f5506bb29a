/*
 * Carries values both ways between JSON and SQLite for the interface's own SQL. A caller binds its
 * parameters with bind_json_params, then hands the statement to collect_rows, which steps it,
 * measures each row, converts it and gathers the objects into one array. SqlValueRules settles the
 * two cases where the channels differ, large unsigned integers and blobs. Size is bounded twice:
 * AnswerLengthLimit stops a single oversized value inside SQLite, and a running total stops an
 * answer that grows row by row.
 */
#include "storage/sql_values.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "storage/sql_answer_limit.h"

namespace vorda::storage {

using json::Json;

namespace {

Status bind_one(sqlite::Statement& stmt, int index, const Json& value, SqlValueRules rules) {
  switch (value.type()) {
    case Json::value_t::null:
      return stmt.bind_null(index);
    case Json::value_t::boolean:
      return stmt.bind_int(index, value.get<bool>() ? 1 : 0);
    case Json::value_t::number_integer:
      return stmt.bind_int(index, value.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      auto u = value.get<std::uint64_t>();
      // SQLite integers are signed 64-bit, so only values up to 2^63-1 fit unchanged; the rule
      // decides for the rest.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return stmt.bind_int(index, static_cast<std::int64_t>(u));
      // The cast keeps the bits: 2^64-1 is bound as -1, and 2^63 as the lowest signed integer.
      if (rules.large_unsigned == LargeUnsigned::SameBits)
        return stmt.bind_int(index, static_cast<std::int64_t>(u));
      // A double has 53 bits of precision, so low digits may be lost: 2^64-1 is bound as 2^64.
      return stmt.bind_double(index, static_cast<double>(u));
    }
    case Json::value_t::number_float:
      return stmt.bind_double(index, value.get<double>());
    case Json::value_t::string:
      return stmt.bind_text(index, value.get_ref<const std::string&>());
    default:  // arrays and objects travel as their compact text, keys in ascending order
      return stmt.bind_text(index, json::dump(value));
  }
}

Result<Json> column_to_json(sqlite::Statement& stmt, int i, SqlValueRules rules) {
  switch (stmt.column_type(i)) {
    case SQLITE_NULL:
      return Json(nullptr);
    case SQLITE_INTEGER:
      return Json(stmt.column_int(i));
    case SQLITE_FLOAT: {
      double d = stmt.column_double(i);
      // JSON has no literal for infinity, which SQL can produce (9e999), so it becomes null.
      return std::isfinite(d) ? Json(d) : Json(nullptr);
    }
    case SQLITE_TEXT: {
      // A null pointer for a text value means SQLite could not convert it (out of memory).
      if (!sqlite3_column_text(stmt.handle(), i))
        return err(sqlite::error_text(sqlite3_db_handle(stmt.handle())));
      // Invalid UTF-8 is kept here and replaced by U+FFFD when the answer is written.
      return Json(stmt.column_text(i));
    }
    // Only SQLITE_BLOB is left here. An empty blob gives an empty array under ByteArray.
    default: {
      if (rules.blob == BlobColumn::Null) return Json(nullptr);
      Json bytes = Json::array();
      for (auto b : stmt.column_blob(i)) bytes.push_back(b);
      return bytes;
    }
  }
}

}  // namespace

Status bind_json_params(sqlite::Statement& stmt, const Json& params, SqlValueRules rules) {
  if (auto s = stmt.check_parameter_count(params.size()); !s) return s;
  // SQLite numbers parameters from 1, while result columns count from 0.
  int index = 1;
  for (const auto& value : params) {
    if (auto s = bind_one(stmt, index++, value, rules); !s) return s;
  }
  return {};
}

std::vector<std::string> column_names(const sqlite::Statement& stmt) {
  std::vector<std::string> names;
  int n = stmt.column_count();
  names.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) names.push_back(stmt.column_name(i));
  return names;
}

Result<Json> row_to_json(sqlite::Statement& stmt, const std::vector<std::string>& names,
                         SqlValueRules rules) {
  Json row = Json::object();
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto value = column_to_json(stmt, static_cast<int>(i), rules);
    if (!value) return value;
    row[names[i]] = std::move(value.value());
  }
  return row;
}

// Estimates the row's length as JSON text from column types and byte counts, without building it.
// With an integer column "id" and a text column "name" holding 5 bytes: 2 + (2+4+24) + (4+4+5+2) =
// 47.
std::size_t answer_size_of_row(const sqlite::Statement& stmt, const std::vector<std::string>& names,
                               SqlValueRules rules) {
  std::size_t size = 2;  // the braces
  for (std::size_t i = 0; i < names.size(); ++i) {
    const int column = static_cast<int>(i);
    size += names[i].size() + 4;  // quotes, colon, comma
    switch (stmt.column_type(column)) {
      case SQLITE_TEXT:
        size += static_cast<std::size_t>(stmt.column_bytes(column)) + 2;
        break;
      case SQLITE_BLOB:
        // Up to "255," per byte as an array of numbers.
        if (rules.blob == BlobColumn::ByteArray)
          size += 4 * static_cast<std::size_t>(stmt.column_bytes(column)) + 2;
        else
          size += 4;
        break;
      default:
        size += 24;  // the longest number; null
    }
  }
  return size;
}

Result<Json> collect_rows(sqlite::Statement& stmt, SqlValueRules rules) {
  if (!stmt.handle()) return Json::array();  // the text held no statement (blanks, a comment)
  auto names = column_names(stmt);
  Json rows = Json::array();
  // Starts at 2 for the brackets of the outer array.
  std::size_t answer_size = 2;
  // Must outlive the stepping loop; its destructor restores the connection's former length limit
  // on each way out.
  AnswerLengthLimit limit(stmt.handle());
  for (;;) {
    auto has_row = stmt.step();
    if (!has_row) {
      // Asked straight after the failed step, because it reads the connection's latest error code,
      // which a later SQLite call could change.
      if (limit.refused_a_value()) return err(answer_too_large());
      return std::move(has_row).take_error();
    }
    if (!*has_row) return rows;
    // Measured before the row is converted, so a single huge value is refused without first
    // being copied into the answer.
    answer_size += answer_size_of_row(stmt, names, rules);
    // The row count is taken before this row is added, so exactly kMaxAnswerRows rows still pass
    // and the next one is refused.
    if (answer_size > kMaxAnswerBytes || rows.size() >= kMaxAnswerRows)
      return err(answer_too_large());
    auto row = row_to_json(stmt, names, rules);
    if (!row) return row;
    rows.push_back(std::move(row.value()));
  }
}

// Shared by both refusals in collect_rows, so the caller sees one message whichever bound was hit;
// with the present bounds it names 2000000 rows or 100 MB.
std::string answer_too_large() {
  return fmt::format("Query result too large: more than {} rows or {} MB", kMaxAnswerRows,
                     kMaxAnswerBytes / 1'000'000);
}

}  // namespace vorda::storage
