/*
 * Turns a RecordKind into a reusable WritePlan and runs that plan for one record or for a whole
 * array. write_plan fixes the SQL, the record keys to read and the order of the parameters;
 * callers then supply members in the order of plan.keys, and bind matches them to parameters by
 * index. A bulk import first goes through read_import_records, which picks the fast or the
 * reference form, and then bulk_import feeds both forms through the same store step. Plan and
 * records must belong together, since nothing here checks that their keys agree.
 */
#include "storage/record_write.h"

#include <fmt/format.h>

#include <vector>

namespace vorda::storage {
namespace {

bool is_parameter(const Column& c) { return c.source != Source::Literal; }

// n counts parameters only, so literals use up no number. For tracks an update reads UPDATE tracks
// SET last_updated = ?1, data_json = ?2 WHERE id = ?3; the id is left out of SET and takes the
// number after the last one. The numbering must stay in step with the parameter order built in
// write_plan.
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

// p.key indexes in.members, so the members must cover all of the plan's keys. A literal never gets
// a parameter from write_plan, so its case only completes the switch.
SqlView parameter_value(const Parameter& p, const RecordInput& in) {
  switch (p.source) {
    case Source::RowId:
      return row_id(in);
    case Source::Key:
      return apply_rule(p.rule, in.members[p.key], p.fallback);
    case Source::RecordText:
      return in.text;
    case Source::Now:
      return in.now;
    case Source::Literal:
      break;
  }
  return NullValue{};
}

// Every text is bound where it lies: the input's members and text outlive the row's run.
Status bind(sqlite::Statement& stmt, const WritePlan& plan, const RecordInput& in) {
  int i = 1;
  for (const auto& p : plan.parameters) {
    const SqlView v = parameter_value(p, in);
    Status s;
    // A value that is neither an integer nor a text is bound as NULL.
    if (auto* n = std::get_if<std::int64_t>(&v))
      s = stmt.bind_int(i, *n);
    else if (auto* t = std::get_if<std::string_view>(&v))
      s = stmt.bind_static_text(i, *t);
    else
      s = stmt.bind_null(i);
    if (!s) return s;
    ++i;
  }
  return {};
}

bool lacks_id(const WritePlan& plan, const RecordInput& in) {
  return plan.needs_id && row_id(in).empty();
}

// The reset also runs after a failure, so one refused row leaves the statement ready for the next.
// The outcome is kept in s before the reset.
Status run_row(sqlite::Statement& stmt, const WritePlan& plan, const RecordInput& in) {
  auto s = bind(stmt, plan, in);
  if (s) s = stmt.run();
  stmt.reset();
  return s;
}

}  // namespace

WritePlan write_plan(const RecordKind& kind, WriteStatement statement) {
  WritePlan plan;
  plan.sql = statement_sql(kind, statement);
  // Slot 0 is the id even for kinds with no RowId column, because row_id reads members[0]. Column
  // keys therefore start at 1.
  plan.keys.push_back("id");
  plan.normal_keys.push_back(false);
  for (const auto& c : kind.columns) {
    if (c.source == Source::RowId) plan.needs_id = true;
    if (c.source != Source::Key) continue;
    plan.keys.push_back(c.key);
    plan.normal_keys.push_back(c.rule == Rule::JsonText);
  }
  // For an upsert every non-literal column in order; for an update the other columns first
  // and the id last.
  std::size_t key = 0;
  // key advances for each Key column before anything is skipped, just as keys was filled above, so
  // the indexes line up. For user_pins, priority gets 1, isActive 2, syncStatus 3 and lastUpdated
  // 4.
  for (const auto& c : kind.columns) {
    if (c.source == Source::Key) ++key;
    if (!is_parameter(c) || (statement == WriteStatement::Update && c.source == Source::RowId))
      continue;
    plan.parameters.push_back({c.source, c.rule, c.fallback, c.source == Source::Key ? key : 0});
  }
  if (statement == WriteStatement::Update) plan.parameters.push_back({Source::RowId});
  return plan;
}

std::string_view row_id(const RecordInput& in) {
  // A given argument wins even when it is empty; lacks_id then treats the row as having no id
  // instead of falling back to the record.
  if (in.id_arg) return *in.id_arg;
  return std::get<std::string_view>(apply_rule(Rule::Text, in.members[0], {}));
}

void ReferenceMembers::read(const json::Json& record, std::span<const std::string_view> keys) {
  members.clear();
  views.clear();
  // All members are gathered before any view is taken, because a growing vector may move its
  // elements and leave earlier views dangling. The views last until the next read.
  for (auto key : keys) members.push_back(record_key(record, key));
  for (const auto& m : members) views.push_back(m.view());
}

Status write_record(sqlite::Db& db, const WritePlan& plan, const RecordInput& input) {
  if (lacks_id(plan, input)) return err(kRecordWithoutId);
  auto stmt = db.prepare(plan.sql);
  if (!stmt) return std::move(stmt).take_error();
  return run_row(*stmt, plan, input);
}

Result<ImportRecords> read_import_records(const WritePlan& plan, std::string_view text,
                                          json::FastReader& reader, json::RecordArray& fast) {
  ImportRecords records;
  if (reader.read_records(text, plan.keys, fast, plan.normal_keys)) {
    // Only a pointer is kept, so the caller's array must stay alive and unfilled by another read
    // until the import is done.
    records.fast = &fast;
    return records;
  }
  auto parsed = parse_record_array(text);
  if (!parsed) return std::move(parsed).take_error();
  records.reference = std::move(parsed.value());
  return records;
}

Result<std::uint32_t> bulk_import(sqlite::Db& db, const WritePlan& plan,
                                  const ImportRecords& records, std::int64_t now) {
  // IMMEDIATE takes the write lock now, so a locked database fails here and not at the first
  // record.
  if (auto s = db.exec("BEGIN IMMEDIATE"); !s) return std::move(s).take_error();
  auto fail = [&db](std::string text) -> Result<std::uint32_t> {
    // SQLite may already have rolled back by itself, and a ROLLBACK with no open transaction is an
    // error.
    if (db.in_transaction()) static_cast<void>(db.exec("ROLLBACK"));
    return err(std::move(text));
  };
  std::uint32_t stored = 0;
  auto stmt = db.prepare(plan.sql);
  if (!stmt) return fail(stmt.error());
  // False, with the failure in `ended`, when the transaction itself ended.
  std::string ended;
  // Returning true means go on to the next record, not that this one was stored.
  auto store = [&](const RecordInput& input) {
    if (lacks_id(plan, input)) return true;
    if (auto s = run_row(*stmt, plan, input); !s) {
      // Some failures make SQLite roll the whole transaction back: the records counted so
      // far are gone with it, so the import must not go on and answer them as stored.
      if (db.in_transaction()) return true;
      ended = s.error();
      return false;
    }
    // Counts successful upserts, not distinct rows: two records with the same id count as 2 but
    // leave one row.
    ++stored;
    return true;
  };
  const std::size_t n = plan.keys.size();
  if (records.fast) {
    const auto& fast = *records.fast;
    std::vector<json::MemberView> row(n);
    for (std::size_t i = 0; i < fast.size(); ++i) {
      for (std::size_t k = 0; k < n; ++k) row[k] = fast.member(i, k);
      if (!store({row, fast.text(i), std::nullopt, now})) return err(std::move(ended));
    }
  } else {
    ReferenceMembers row;
    for (const auto& element : records.reference) {
      // Held in a local because the input only views it and bind does not copy it; it must last
      // until store returns.
      const std::string text = json::dump(element);
      row.read(element, plan.keys);
      if (!store({row.views, text, std::nullopt, now})) return err(std::move(ended));
    }
  }
  *stmt = sqlite::Statement();
  // A failed commit can leave the transaction open, so fail rolls it back before the error is
  // returned.
  if (auto s = db.exec("COMMIT"); !s) return fail(s.error());
  return stored;
}

Result<json::Json> parse_record_array(std::string_view text) {
  auto parsed = parse_record(text);
  if (!parsed) return parsed;
  if (!parsed->is_array()) {
    // Points the error at the value itself, past leading whitespace: for two spaces and then {}
    // the offset is 2.
    auto start = text.find_first_not_of(" \t\r\n");
    auto pos = json::position_of(text, start == std::string_view::npos ? 0 : start);
    return err(fmt::format("invalid type: {}, expected a sequence at line {} column {}",
                           json::describe_unexpected(*parsed), pos.line, pos.column));
  }
  return parsed;
}

}  // namespace vorda::storage
