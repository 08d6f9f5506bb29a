#pragma once
// JSON parameters to SQL values and result rows to JSON objects, for the two channels that run
// the interface's own SQL (search databases and the area-study database). The channels differ in
// two rules only, held in SqlValueRules.

#include <string>
#include <vector>

#include "support/json.h"
#include "support/result.h"
#include "support/sqlite.h"

namespace vorda::storage {

enum class LargeUnsigned {
  SameBits,     // 2^63 .. 2^64-1 bound as the signed integer with the same 64 bits
  NearestReal,  // bound as the double nearest to the value
};

enum class BlobColumn {
  ByteArray,  // an array of numbers 0..255
  Null,
};

struct SqlValueRules {
  LargeUnsigned large_unsigned;
  BlobColumn blob;
};

inline constexpr SqlValueRules kSearchRules{LargeUnsigned::SameBits, BlobColumn::ByteArray};
inline constexpr SqlValueRules kAreaStudyRules{LargeUnsigned::NearestReal, BlobColumn::Null};

// Binds the elements of `params` by position; a count that differs from the statement's
// parameter count gives the parameter-count message and binds nothing.
Status bind_json_params(sqlite::Statement& stmt, const json::Json& params, SqlValueRules rules);

std::vector<std::string> column_names(const sqlite::Statement& stmt);

// The current row as one object keyed by column name (a later column wins a shared name).
Result<json::Json> row_to_json(sqlite::Statement& stmt, const std::vector<std::string>& names,
                               SqlValueRules rules);

// An answer is held whole in memory and then written as text: past these bounds a query is
// refused instead of growing the process without limit.
inline constexpr std::size_t kMaxAnswerBytes = 100'000'000;
inline constexpr std::size_t kMaxAnswerRows = 2'000'000;

// Steps through every row; an error while stepping or reading, or an answer past the bounds,
// answers no rows at all.
Result<json::Json> collect_rows(sqlite::Statement& stmt, SqlValueRules rules);

std::string answer_too_large();

}  // namespace vorda::storage
