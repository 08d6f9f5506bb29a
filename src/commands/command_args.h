#pragma once
// Reading a command's named arguments from the call's JSON object, by a declared list of keys
// and types. Errors read as the JSON reader describes a mismatch; the dispatcher wraps them in
// "invalid args `{key}` for command `{name}`: {cause}".

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/ipc.h"
#include "support/json.h"
#include "support/result.h"

namespace vorda::commands {

enum class Type {
  Text,
  Boolean,
  U16,
  U32,
  U64,
  Number,      // any JSON number, read as a 64-bit float
  Array,       // any JSON array
  TextArray,   // array of strings
  ByteArray,   // array of integers 0..255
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
  bool boolean(std::string_view key) const { return get(key).get<bool>(); }
  double number(std::string_view key) const { return get(key).get<double>(); }
  std::uint64_t unsigned_integer(std::string_view key) const {
    return get(key).get<std::uint64_t>();
  }
  std::optional<std::uint64_t> optional_unsigned(std::string_view key) const;
  std::vector<std::uint8_t> bytes(std::string_view key) const;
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

// Reads the declared arguments of a command from the payload, taking their values out of it, so
// that a large text is never copied. On failure the error is the full argument error text.
Result<Args> read_arguments(std::string_view command, std::span<const FieldSpec> specs,
                            shell::Payload& payload);

std::string argument_error(std::string_view key, std::string_view command, std::string_view cause);

// The room a bounded body keeps beside its arguments, for keys the command does not read and for
// white space; a page that sends more beside them sends no call the command could take.
inline constexpr std::size_t kBodyRoomBesideArguments = std::size_t{64} << 10;

// The largest body that holds the text argument `key` of at most `max_bytes` bytes of UTF-8,
// every byte written in its longest form (an escape of six characters), and the room beside it.
std::size_t text_argument_body_bytes(std::string_view key, std::size_t max_bytes);

}  // namespace vorda::commands
