#pragma once
// How the JSON value under a record's top-level key becomes a column value. One rule per kind
// of column; a value the rule does not accept gives the column's default.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "support/json.h"
#include "support/json_member.h"
#include "support/result.h"

namespace vorda::storage {

enum class Rule {
  Text,          // a string; else the default text
  OptionalText,  // a string; else NULL
  Integer,       // an integer literal within the signed 64-bit range; else the default integer
  Flag,          // true or false as 1 or 0; else the default
  JsonText,      // any value written back as compact JSON; a missing key gives "null"
};

struct NullValue {};
using SqlValue = std::variant<NullValue, std::int64_t, std::string>;

struct Default {
  std::int64_t integer = 0;
  std::string_view text;
};

// Record texts are read with the reader's own nesting limit.
inline Result<json::Json> parse_record(std::string_view text) { return json::parse(text); }

// The record's value under `key` (missing when the record is no object or lacks the key).
inline json::Member record_key(const json::Json& record, std::string_view key) {
  return json::member(record, key);
}

// A column value whose text stays where the record holds it (or in the default), for binding
// without a copy.
using SqlView = std::variant<NullValue, std::int64_t, std::string_view>;

SqlView apply_rule(Rule rule, const json::MemberView& value, const Default& fallback);
SqlValue apply_rule(Rule rule, const json::Member& value, const Default& fallback);

}  // namespace vorda::storage
