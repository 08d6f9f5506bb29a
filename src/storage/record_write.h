#pragma once
// Writing records of one kind: the single-record upsert or update, and the bulk import of an
// array in one transaction. Every value goes in as a bound parameter.

#include <cstdint>
#include <functional>
#include <optional>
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

struct RecordInput {
  std::function<json::Member(std::string_view key)> member;  // the record's keys fill the columns
  std::string_view text;                                     // what data_json receives
  std::optional<std::string_view> id_arg;  // the command's `id`, which then names the row
  std::int64_t now = 0;
};

std::string statement_sql(const RecordKind& kind, WriteStatement statement);

// The row id the record writes under: the `id` argument, else the record's `id` text.
std::string row_id(const RecordInput& input);

// Prepares, binds and runs the statement. A row that would have no id is refused.
Status write_record(sqlite::Db& db, const RecordKind& kind, WriteStatement statement,
                    const RecordInput& input);

// The records of a bulk import as read: by the fast reader, or, where it declined, as the
// reference's array. Both give the same texts and column values.
struct ImportRecords {
  std::vector<std::string_view> keys;       // the keys the kind's columns read, "id" first
  const json::RecordArray* fast = nullptr;  // the import reader's array, when it took the text
  json::Json reference;
};

// Reads `text` as the array of a bulk import: the reader's error, or its type fault. The fast
// reader fills `fast`, whose buffers serve one import after another.
Result<ImportRecords> read_import_records(const RecordKind& kind, std::string_view text,
                                          json::FastReader& reader, json::RecordArray& fast);

// Upserts every record inside one BEGIN IMMEDIATE transaction and answers how many were
// stored. Records the database refuses, and records without an id, are skipped; a failure that
// ends the transaction itself fails the whole import.
Result<std::uint32_t> bulk_import(sqlite::Db& db, const RecordKind& kind,
                                  const ImportRecords& records, std::int64_t now);

// The reference reading of a bulk import's array.
Result<json::Json> parse_record_array(std::string_view text);

}  // namespace vorda::storage
