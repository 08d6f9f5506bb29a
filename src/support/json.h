#pragma once
// The one JSON module. Objects built from data keep their keys in ascending byte order
// (nlohmann::json sorts); records with declared fields use OrderedJson to keep field order.
// Output is compact, writes each double as json_double.h says, and replaces invalid UTF-8 with
// U+FFFD.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "support/result.h"

namespace vorda::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The reader's recursion limit: a text may nest 127 arrays or objects; the 128th is refused.
inline constexpr int kMaxDepth = 128;

struct ParseOptions {
  // Refuse a key that appears twice in one object (the whole parse fails).
  bool refuse_duplicate_keys = false;
  int max_depth = kMaxDepth;
};

// Parse errors read as the reader's description followed by " at line {} column {}".
Result<Json> parse(std::string_view text, ParseOptions options = {});
Result<OrderedJson> parse_ordered(std::string_view text, ParseOptions options = {});

// Keys that occurred twice in one object, by the object's place (a JSON pointer, see
// pointer_to) and then by key, each with its rank among that object's repeated keys in the order
// the text repeated them.
using RepeatedKeys =
    std::map<std::string, std::map<std::string, std::size_t, std::less<>>, std::less<>>;

// The arguments of a command call: the object, with the keys repeated inside its values at any
// depth remembered (the last value of a repeated key is kept), so that record arguments can
// refuse them wherever the record lies. json_arguments.h reads them.
struct Arguments {
  Json object = Json::object();
  RepeatedKeys repeated_keys;
};
// The reference reader's form of the arguments: every text read character by character.
Result<Arguments> parse_arguments_reference(std::string_view text);

// The JSON pointer of the member `token` (a key or an array index) of the value at `parent`.
std::string pointer_to(std::string_view parent, std::string_view token);

std::string dump(const Json& value);
std::string dump(const OrderedJson& value);

// Line and column (both from 1) of a byte offset, as a reader reports positions.
struct Position {
  std::size_t line;
  std::size_t column;
};
Position position_of(std::string_view text, std::size_t byte_offset);

// A short description of a value as a type-mismatch message names it:
// null, boolean `true`, integer `5`, floating point `1.5`, string "x", sequence, map.
std::string describe_unexpected(const Json& value);

}  // namespace vorda::json
