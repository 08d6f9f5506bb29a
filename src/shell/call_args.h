#pragma once
// Reading a call's named arguments (a command's or a plugin operation's) from its JSON object, by
// a declared list of keys and types. Every refusal reads "invalid args `{key}` for command
// `{name}`: {cause}"; the cause is worded by who reads (see Reader).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/ipc.h"
#include "support/json.h"
#include "support/result.h"

namespace vorda::shell::args {

enum class Type {
  Text,
  Boolean,
  U16,
  U32,
  U64,
  Count,       // a whole number from 0 to the field's `max`
  Number,      // any JSON number, read as a 64-bit float
  Array,       // any JSON array
  TextArray,   // array of strings
  ByteArray,   // array of integers 0..255
  Bytes,       // a string (its UTF-8) or an array of integers 0..255
  Object,      // any JSON object; with a record, its fields are read as arguments of their own
  Any,         // any JSON value
  Record,      // a named record: object by key, or array of its fields in order
  RecordList,  // array of a named record
};

struct RecordSpec;

struct FieldSpec {
  std::string_view key;
  Type type;
  bool optional = false;
  const RecordSpec* record = nullptr;
  // A value of another type reads as absent: for the arguments that pages give in any form.
  bool loose = false;
  std::uint64_t max = 0;     // Count: the largest value taken
  std::string_view missing;  // the cause when a required argument is absent (empty: the usual)
};

struct RecordSpec {
  std::string_view name;  // as error texts name it: "struct <name>"
  std::vector<FieldSpec> fields;
};

// Read arguments by key. Absent optional arguments hold null.
class Args {
 public:
  explicit Args(json::Json object = json::Json::object()) : values_(std::move(object)) {}

  const json::Json& get(std::string_view key) const;
  bool has(std::string_view key) const { return !get(key).is_null(); }
  // A reference, so that a large text argument is not copied again to be read.
  const std::string& text(std::string_view key) const {
    return get(key).get_ref<const std::string&>();
  }
  std::optional<std::string> optional_text(std::string_view key) const;
  std::string text_or(std::string_view key, const std::string& fallback) const;
  bool boolean(std::string_view key) const { return get(key).get<bool>(); }
  bool boolean_or(std::string_view key, bool fallback) const {
    return has(key) ? boolean(key) : fallback;
  }
  double number(std::string_view key) const { return get(key).get<double>(); }
  std::uint64_t unsigned_integer(std::string_view key) const {
    return get(key).get<std::uint64_t>();
  }
  std::optional<std::uint64_t> optional_unsigned(std::string_view key) const;
  // A ByteArray, or a Bytes argument in either form.
  std::vector<std::uint8_t> bytes(std::string_view key) const;
  // The arguments of an Object argument (absent: none).
  Args object(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  const json::Json& all() const { return values_; }

 private:
  json::Json values_;
};

// Checks one value against a field's type and gives it in normal form: records become objects
// keyed by field name with absent optionals as null; a value already in normal form is given
// back as it came (moved in, it is not copied). `repeated` holds the keys the text gave twice in
// its objects, by place; `place` is where `value` lies among them. A record refuses a field of
// its own given twice, at any depth. The error is the cause text alone.
Result<json::Json> read_value(json::Json value, const FieldSpec& spec,
                              const json::RepeatedKeys* repeated = nullptr,
                              std::string_view place = {});

// Who reads. Commands word a mismatch as the JSON reader describes it, refuse a raw body and take
// null for an absent argument only where it is optional. Plugin operations word it shortly
// ("expected a string"), read their arguments from the header beside a raw body, take null as
// absent everywhere, and name a nested object's own key in its refusals.
enum class Reader { Command, Plugin };

// Reads the declared arguments of a call from the payload, taking their values out of it, so
// that a large text is never copied. On failure the error is the full argument error text.
Result<Args> read_arguments(std::string_view command, std::span<const FieldSpec> specs,
                            Payload& payload, Reader reader = Reader::Command);

std::string argument_error(std::string_view key, std::string_view command, std::string_view cause);

// The room a bounded body keeps beside its arguments, for keys the command does not read and for
// white space; a page that sends more beside them sends no call the command could take.
inline constexpr std::size_t kBodyRoomBesideArguments = std::size_t{64} << 10;

// The largest body that holds the text argument `key` of at most `max_bytes` bytes of UTF-8,
// every byte written in its longest form (an escape of six characters), and the room beside it.
std::size_t text_argument_body_bytes(std::string_view key, std::size_t max_bytes);

}  // namespace vorda::shell::args
