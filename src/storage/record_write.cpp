#include "storage/record_write.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace vorda::storage {
namespace {

bool is_parameter(const Column& c) { return c.source != Source::Literal; }

SqlValue column_value(const Column& c, const RecordInput& in) {
  switch (c.source) {
    case Source::RowId:
      return row_id(in);
    case Source::Key:
      return apply_rule(c.rule, in.member(c.key), c.fallback);
    case Source::RecordText:
      return std::string(in.text);
    case Source::Now:
      return in.now;
    case Source::Literal:
      break;
  }
  return NullValue{};
}

bool has_row_id(const RecordKind& kind) {
  for (const auto& c : kind.columns)
    if (c.source == Source::RowId) return true;
  return false;
}

// The statement's parameters in order: for an upsert every non-literal column; for an update
// the other columns first and the id last.
Result<std::vector<SqlValue>> parameters(const RecordKind& kind, WriteStatement statement,
                                         const RecordInput& in) {
  if (has_row_id(kind) && row_id(in).empty()) return err(kRecordWithoutId);
  std::vector<SqlValue> values;
  values.reserve(kind.columns.size());
  for (const auto& c : kind.columns)
    if (is_parameter(c) && !(statement == WriteStatement::Update && c.source == Source::RowId))
      values.push_back(column_value(c, in));
  if (statement == WriteStatement::Update) values.push_back(row_id(in));
  return values;
}

Status bind(sqlite::Statement& stmt, const std::vector<SqlValue>& values) {
  int i = 1;
  for (const auto& v : values) {
    Status s;
    if (std::holds_alternative<NullValue>(v))
      s = stmt.bind_null(i);
    else if (auto* n = std::get_if<std::int64_t>(&v))
      s = stmt.bind_int(i, *n);
    else
      s = stmt.bind_text(i, std::get<std::string>(v));
    if (!s) return s;
    ++i;
  }
  return {};
}

Status run_row(sqlite::Statement& stmt, const std::vector<SqlValue>& values) {
  auto s = bind(stmt, values);
  if (s) s = stmt.run();
  stmt.reset();
  return s;
}

}  // namespace

std::string statement_sql(const RecordKind& kind, WriteStatement statement) {
  std::string sql;
  int n = 0;
  if (statement == WriteStatement::Update) {
    sql = fmt::format("UPDATE {} SET ", kind.table);
    for (const auto& c : kind.columns) {
      if (c.source == Source::RowId) continue;
      if (n) sql += ", ";
      sql += is_parameter(c) ? fmt::format("{} = ?{}", c.name, ++n)
                             : fmt::format("{} = {}", c.name, c.literal);
    }
    return sql + fmt::format(" WHERE id = ?{}", n + 1);
  }
  std::string names, values;
  for (const auto& c : kind.columns) {
    if (!names.empty()) {
      names += ", ";
      values += ", ";
    }
    names += c.name;
    values += is_parameter(c) ? fmt::format("?{}", ++n) : std::string(c.literal);
  }
  return fmt::format("INSERT OR REPLACE INTO {} ({}) VALUES ({})", kind.table, names, values);
}

std::string row_id(const RecordInput& in) {
  if (in.id_arg) return std::string(*in.id_arg);
  return std::get<std::string>(apply_rule(Rule::Text, in.member("id"), {}));
}

Status write_record(sqlite::Db& db, const RecordKind& kind, WriteStatement statement,
                    const RecordInput& input) {
  auto values = parameters(kind, statement, input);
  if (!values) return std::move(values).take_error();
  auto stmt = db.prepare(statement_sql(kind, statement));
  if (!stmt) return std::move(stmt).take_error();
  return run_row(*stmt, *values);
}

Result<ImportRecords> read_import_records(const RecordKind& kind, std::string_view text,
                                          json::FastReader& reader, json::RecordArray& fast) {
  ImportRecords records;
  records.keys.push_back("id");
  for (const auto& c : kind.columns)
    if (c.source == Source::Key) records.keys.push_back(c.key);
  if (reader.read_records(text, records.keys, fast)) {
    records.fast = &fast;
    return records;
  }
  auto parsed = parse_record_array(text);
  if (!parsed) return std::move(parsed).take_error();
  records.reference = std::move(parsed.value());
  return records;
}

Result<std::uint32_t> bulk_import(sqlite::Db& db, const RecordKind& kind,
                                  const ImportRecords& records, std::int64_t now) {
  if (auto s = db.exec("BEGIN IMMEDIATE"); !s) return std::move(s).take_error();
  auto fail = [&db](std::string text) -> Result<std::uint32_t> {
    if (db.in_transaction()) static_cast<void>(db.exec("ROLLBACK"));
    return err(std::move(text));
  };
  std::uint32_t stored = 0;
  auto stmt = db.prepare(statement_sql(kind, WriteStatement::Upsert));
  if (!stmt) return fail(stmt.error());
  // False, with the failure in `ended`, when the transaction itself ended.
  std::string ended;
  auto store = [&](const RecordInput& input) {
    auto values = parameters(kind, WriteStatement::Upsert, input);
    if (!values) return true;
    if (auto s = run_row(*stmt, *values); !s) {
      // Some failures make SQLite roll the whole transaction back: the records counted so
      // far are gone with it, so the import must not go on and answer them as stored.
      if (db.in_transaction()) return true;
      ended = s.error();
      return false;
    }
    ++stored;
    return true;
  };
  if (records.fast) {
    const auto& fast = *records.fast;
    const std::size_t n = records.keys.size();
    for (std::size_t i = 0; i < fast.size(); ++i) {
      auto member = [&](std::string_view key) {
        auto at = std::find(records.keys.begin(), records.keys.end(), key) - records.keys.begin();
        return fast.members[i * n + at];
      };
      if (!store({member, fast.text(i), std::nullopt, now})) return err(std::move(ended));
    }
  } else {
    for (const auto& element : records.reference) {
      const std::string text = json::dump(element);
      auto member = [&](std::string_view key) { return record_key(element, key); };
      if (!store({member, text, std::nullopt, now})) return err(std::move(ended));
    }
  }
  *stmt = sqlite::Statement();
  if (auto s = db.exec("COMMIT"); !s) return fail(s.error());
  return stored;
}

Result<json::Json> parse_record_array(std::string_view text) {
  auto parsed = parse_record(text);
  if (!parsed) return parsed;
  if (!parsed->is_array()) {
    auto start = text.find_first_not_of(" \t\r\n");
    auto pos = json::position_of(text, start == std::string_view::npos ? 0 : start);
    return err(fmt::format("invalid type: {}, expected a sequence at line {} column {}",
                           json::describe_unexpected(*parsed), pos.line, pos.column));
  }
  return parsed;
}

}  // namespace vorda::storage
