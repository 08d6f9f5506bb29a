#pragma once
// Reading stored record texts back as JSON values: the list read (rows that do not hold a JSON
// text are left out) and the single read (the first row, or null).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/result.h"
#include "support/sqlite.h"

namespace vorda::storage {

using TextParams = std::vector<std::string>;

// Column 0 as UTF-8 text; an error naming the column for any other value.
Result<std::string> read_text_column(const sqlite::Statement& stmt);

// Every kept row, as the JSON text of an array. A database failure while stepping fails the
// read rather than answering the rows before it as the whole list.
Result<std::string> list_read(sqlite::Db& db, std::string_view sql, const TextParams& params = {});

// The first row's value; null for no row or a text that is no JSON value.
Result<json::Json> single_read(sqlite::Db& db, std::string_view sql, const TextParams& params = {});

// Runs a statement that returns no rows and gives the number of rows it changed.
Result<std::int64_t> run_statement(sqlite::Db& db, std::string_view sql,
                                   const TextParams& params = {});

// "DELETE FROM {table} WHERE id = ?1"; the table comes from the program, never from input.
Status delete_row_by_id(sqlite::Db& db, std::string_view table, const std::string& id);

}  // namespace vorda::storage
