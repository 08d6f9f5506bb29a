#include "storage/record_read.h"
#include "storage/value_rules.h"

#include <fmt/format.h>

#include <optional>

namespace vorda::storage {
namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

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
  if (!valid_utf8(text))
    return err(fmt::format("Invalid UTF-8 text at index: 0, name: {}", stmt.column_name(0)));
  return text;
}

Result<json::Json> list_read(sqlite::Db& db, std::string_view sql, const TextParams& params) {
  auto stmt = prepare_bound(db, sql, params);
  if (!stmt) return std::move(stmt).take_error();
  json::Json list = json::Json::array();
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).take_error();
    if (!*row) return list;
    auto text = read_text_column(*stmt);
    if (!text) continue;
    auto value = parse_stored(*text);
    if (!value || value->is_null()) continue;
    list.push_back(std::move(*value));
  }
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
  return db.changes();
}

Status delete_row_by_id(sqlite::Db& db, std::string_view table, const std::string& id) {
  auto r = run_statement(db, fmt::format("DELETE FROM {} WHERE id = ?1", table), {id});
  if (!r) return std::move(r).take_error();
  return {};
}

}  // namespace vorda::storage
