#pragma once
// Writing records of one kind: the single-record upsert or update, and the bulk import of an
// array in one transaction. Every value goes in as a bound parameter.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/record_kinds.h"
#include "support/json.h"
#include "support/json_fast.h"
#include "support/result.h"
#include "support/sqlite.h"

namespace vorda::storage {

inline constexpr const char* kRecordWithoutId = "Invalid record: missing or empty `id`";

enum class WriteStatement {
  Upsert,  // INSERT OR REPLACE of the whole row
  Update,  // UPDATE of an existing row by id; never inserts
};

// Where one parameter of a statement takes its value from.
struct Parameter {
  Source source;
  Rule rule = Rule::Text;
  Default fallback = {};
  std::size_t key = 0;  // Key: the index of its key in the plan's keys
};

// A kind's statement and the source of each parameter, worked out once for any number of rows.
struct WritePlan {
  std::string sql;
  std::vector<std::string_view> keys;  // the record keys the columns read, "id" first
  std::vector<char> normal_keys;       // per key: whether a column takes its value's JSON text
  std::vector<Parameter> parameters;   // in the statement's order
  bool needs_id = false;               // a row without an id is refused
};

WritePlan write_plan(const RecordKind& kind, WriteStatement statement);

struct RecordInput {
  std::span<const json::MemberView> members;  // the record's values under the plan's keys
  std::string_view text;                      // what data_json receives
  std::optional<std::string_view> id_arg;     // the command's `id`, which then names the row
  std::int64_t now = 0;
};

// The row id the record writes under: the `id` argument, else the record's `id` text.
std::string_view row_id(const RecordInput& input);

// A record's members under `keys` as the reference reads them, and their views.
struct ReferenceMembers {
  std::vector<json::Member> members;
  std::vector<json::MemberView> views;
  void read(const json::Json& record, std::span<const std::string_view> keys);
};

// Prepares, binds and runs the statement. A row that would have no id is refused.
Status write_record(sqlite::Db& db, const WritePlan& plan, const RecordInput& input);

// The records of a bulk import as read: by the fast reader, or, where it declined, as the
// reference's array. Both give the same texts and column values.
struct ImportRecords {
  const json::RecordArray* fast = nullptr;  // the import reader's array, when it took the text
  json::Json reference;
};

// Reads `text` as the array of a bulk import, with the members the plan's columns read: the
// reader's error, or its type fault. The fast reader fills `fast`, whose buffers serve one import
// after another.
Result<ImportRecords> read_import_records(const WritePlan& plan, std::string_view text,
                                          json::FastReader& reader, json::RecordArray& fast);

// Upserts every record inside one BEGIN IMMEDIATE transaction and answers how many were
// stored. Records the database refuses, and records without an id, are skipped; a failure that
// ends the transaction itself fails the whole import. `plan` is the kind's upsert plan, and the
// records were read with its keys.
Result<std::uint32_t> bulk_import(sqlite::Db& db, const WritePlan& plan,
                                  const ImportRecords& records, std::int64_t now);

// The reference reading of a bulk import's array.
Result<json::Json> parse_record_array(std::string_view text);

}  // namespace vorda::storage
