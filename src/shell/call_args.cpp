/*
 * Checks the arguments of a call against declared fields and gives them back as Args.
 * read_arguments() hands the payload to read_fields(), which finds each declared key and passes
 * its value to read_value(); records go on to read_record(), which calls read_value() again for
 * their fields. The first failure ends the reading, and read_fields() wraps its cause with the key
 * and the command. Values are moved out of the payload, so it cannot be read a second time. The
 * typed accessors of Args rely on these checks and do not repeat them.
 */
#include "shell/call_args.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

namespace vorda::shell::args {

using json::Json;

namespace {

// One lasting null, so that Args::get() can return a reference for a key that is absent.
const Json& null_json() {
  static const Json kNull;
  return kNull;
}

// The largest value a whole-number field takes.
std::uint64_t largest(const FieldSpec& spec) {
  if (spec.type == Type::U16) return std::numeric_limits<std::uint16_t>::max();
  if (spec.type == Type::U32) return std::numeric_limits<std::uint32_t>::max();
  if (spec.type == Type::U64) return std::numeric_limits<std::uint64_t>::max();
  // Meant for Count. Other types get here through takes(), where a wording without "{}" ignores
  // the number.
  return spec.max;
}

// What a type takes, in the commands' wording (as the JSON reader describes it) and in the plugin
// operations' shorter one (which follows "expected"); "{}" stands for a whole number's largest
// value or a record's name. A row a type, in the order of Type.
struct Wording {
  Type type;
  std::string_view command;
  std::string_view plugin;
};

constexpr std::string_view kWhole = "a whole number from 0 to {}";
constexpr std::array<Wording, static_cast<std::size_t>(Type::RecordList) + 1> kWordings{{
    {Type::Text, "a string", "a string"},
    {Type::Boolean, "a boolean", "a boolean"},
    {Type::U16, "u16", kWhole},
    {Type::U32, "u32", kWhole},
    {Type::U64, "u64", kWhole},
    {Type::Count, "an integer from 0 to {}", kWhole},
    {Type::Number, "f64", "a number"},
    {Type::Array, "a sequence", "an array"},
    {Type::TextArray, "a sequence", "an array"},
    {Type::ByteArray, "a sequence", "an array"},
    {Type::Bytes, "a string or a sequence of u8", "a string or an array of bytes"},
    {Type::Object, "a map", "an object"},
    {Type::Any, "any valid JSON value", "any value"},
    {Type::Record, "struct {}", "an object"},
    {Type::RecordList, "a sequence", "an array"},
}};
// takes() indexes the table by the type's number without a search, so a swapped or left-out row
// must stop the build rather than give a wrong wording.
static_assert(std::ranges::all_of(kWordings, [](const Wording& row) {
  return &row - kWordings.data() == static_cast<std::ptrdiff_t>(row.type);
}));

// For a U16 field the plugin wording is "a whole number from 0 to 65535" and the command wording
// just "u16".
std::string takes(const FieldSpec& spec, Reader reader) {
  const Wording& words = kWordings[static_cast<std::size_t>(spec.type)];
  const auto text = fmt::runtime(reader == Reader::Plugin ? words.plugin : words.command);
  if (spec.type == Type::Record) return fmt::format(text, spec.record->name);
  return fmt::format(text, largest(spec));
}

std::string expected_name(const FieldSpec& spec) { return takes(spec, Reader::Command); }

Error invalid_type(const Json& value, const std::string& expected) {
  return err(
      fmt::format("invalid type: {}, expected {}", json::describe_unexpected(value), expected));
}

// `expected` words what the field takes; it is built only for a refusal, as most values pass.
template <class Expected>
Result<Json> read_unsigned(const Json& value, std::uint64_t max, const Expected& expected) {
  // Must come before the signed test, which unsigned values pass as well: 18446744073709551615
  // would be read there as -1 and refused.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > max) return err(fmt::format("invalid value: integer `{}`, expected {}", v, expected()));
    return Json(v);
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    // The sign is tested before the cast, since -1 cast to 64 unsigned bits equals the largest U64
    // and would pass the limit.
    if (v < 0 || static_cast<std::uint64_t>(v) > max)
      return err(fmt::format("invalid value: integer `{}`, expected {}", v, expected()));
    return Json(static_cast<std::uint64_t>(v));
  }
  // Fractional numbers end here too: 3.0 is not taken as 3.
  return invalid_type(value, expected());
}

// Where the values inside one value lie, for the look-up of repeated keys; empty (and never
// built) when the text repeated none.
struct Place {
  const json::RepeatedKeys* repeated;
  // A view only: the string that member() or element() built must live until the nested read
  // returns.
  std::string_view at;

  bool tracked() const { return repeated && !repeated->empty(); }
  std::string member(std::string_view token) const {
    return tracked() ? json::pointer_to(at, token) : std::string();
  }
  std::string element(std::size_t index) const {
    return tracked() ? json::pointer_to(at, std::to_string(index)) : std::string();
  }
};

// The record's field that the text gave twice in this object first, if any: a repeated key
// the record does not declare is ignored like any other key it does not declare.
const FieldSpec* repeated_field(const RecordSpec& record, Place place) {
  if (!place.tracked()) return nullptr;
  auto keys = place.repeated->find(place.at);
  if (keys == place.repeated->end()) return nullptr;
  const FieldSpec* first = nullptr;
  // Fields are walked in declared order, but the lowest rank in the text wins: with b at rank 0
  // and a at rank 1, b is reported even if a is declared first.
  std::size_t first_rank = 0;
  for (const auto& f : record.fields) {
    auto it = keys->second.find(f.key);
    if (it != keys->second.end() && (!first || it->second < first_rank)) {
      first = &f;
      first_rank = it->second;
    }
  }
  return first;
}

// Takes a record as an object, by key, or as an array, by position in the declared order. Both
// forms give an object with exactly the declared keys; other keys of the input are dropped.
Result<Json> read_record(const Json& value, const RecordSpec& record, Place place) {
  const std::string expected = fmt::format("struct {}", record.name);
  Json out = Json::object();
  if (value.is_object()) {
    if (const FieldSpec* twice = repeated_field(record, place))
      return err(fmt::format("duplicate field `{}`", twice->key));
    for (const auto& f : record.fields) {
      auto it = value.find(f.key);
      // A null in a required field is not counted as missing: it goes on to read_value(), which
      // refuses it for its type unless the field takes any value.
      if (it == value.end() || (it->is_null() && f.optional)) {
        if (!f.optional) return err(fmt::format("missing field `{}`", f.key));
        out[std::string(f.key)] = nullptr;
        continue;
      }
      auto field = read_value(*it, f, place.repeated, place.member(f.key));
      if (!field) return std::move(field).take_error();
      out[std::string(f.key)] = std::move(field.value());
    }
    return out;
  }
  if (value.is_array()) {
    // The length must match exactly, so an optional field at the end has to be sent as null, not
    // left out. One element for two fields gives "invalid length 1, expected struct ... with 2
    // elements".
    const std::size_t want = record.fields.size();
    if (value.size() < want)
      return err(fmt::format("invalid length {}, expected {} with {} element{}", value.size(),
                             expected, want, want == 1 ? "" : "s"));
    if (value.size() > want)
      return err(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    for (std::size_t i = 0; i < want; ++i) {
      const auto& f = record.fields[i];
      if (value[i].is_null() && f.optional) {
        out[std::string(f.key)] = nullptr;
        continue;
      }
      auto field = read_value(value[i], f, place.repeated, place.element(i));
      if (!field) return std::move(field).take_error();
      out[std::string(f.key)] = std::move(field.value());
    }
    return out;
  }
  return invalid_type(value, expected);
}

}  // namespace

// Takes the value by copy or move, so the types that need no conversion hand the same value back.
// Numbers and records are rebuilt instead.
Result<Json> read_value(Json value, const FieldSpec& spec, const json::RepeatedKeys* repeated,
                        std::string_view place) {
  switch (spec.type) {
    case Type::Text:
      if (!value.is_string()) return invalid_type(value, expected_name(spec));
      return value;
    case Type::Boolean:
      if (!value.is_boolean()) return invalid_type(value, expected_name(spec));
      return value;
    case Type::U16:
    case Type::U32:
    case Type::U64:
    case Type::Count:
      return read_unsigned(value, largest(spec), [&] { return expected_name(spec); });
    case Type::Number:
      if (!value.is_number()) return invalid_type(value, "f64");
      // Whole numbers become doubles as well, so those beyond 2^53 may be rounded.
      return Json(value.get<double>());
    case Type::Array:
      if (!value.is_array()) return invalid_type(value, expected_name(spec));
      return value;
    case Type::TextArray:
      if (!value.is_array()) return invalid_type(value, expected_name(spec));
      for (const auto& item : value)
        if (!item.is_string()) return invalid_type(item, "a string");
      return value;
    case Type::ByteArray:
      if (!value.is_array()) return invalid_type(value, expected_name(spec));
      for (const auto& item : value) {
        // Only the check matters here; the array is returned as it came. Args::bytes() relies on
        // the limit of 255 when it narrows each item.
        auto byte = read_unsigned(item, 255, [] { return std::string("u8"); });
        if (!byte) return std::move(byte).take_error();
      }
      return value;
    case Type::Bytes:
      if (value.is_string()) return value;
      return read_value(std::move(value), {spec.key, Type::ByteArray}, repeated);
    case Type::Object:
      if (!value.is_object()) return invalid_type(value, expected_name(spec));
      return value;
    case Type::Any:
      return value;
    case Type::Record:
      return read_record(value, *spec.record, {repeated, place});
    case Type::RecordList: {
      if (!value.is_array()) return invalid_type(value, expected_name(spec));
      const Place list{repeated, place};
      Json out = Json::array();
      for (std::size_t i = 0; i < value.size(); ++i) {
        // Each item gets its own place, so a key repeated in one item is not reported for another.
        auto r = read_record(value[i], *spec.record, {repeated, list.element(i)});
        if (!r) return std::move(r).take_error();
        out.push_back(std::move(r.value()));
      }
      return out;
    }
  }
  return invalid_type(value, expected_name(spec));
}

std::string argument_error(std::string_view key, std::string_view command, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

// An upper bound for the body, with each byte of text taken as a six-byte escape. For a key of 4
// bytes and a text of 10 it is 2 + 4 + 3 + 60 + 2 = 71, plus the fixed room. The key is counted
// unescaped.
std::size_t text_argument_body_bytes(std::string_view key, std::size_t max_bytes) {
  constexpr std::size_t kLongestEscape = 6;  // \u00XX
  // {"key":"..."}
  return 2 + key.size() + 3 + kLongestEscape * max_bytes + 2 + kBodyRoomBesideArguments;
}

namespace {

// The fields of one object, in reading order, their values taken out of it; `repeated` holds the
// keys the text gave twice (null below the top of the arguments).
Result<Json> read_fields(std::string_view command, std::span<const FieldSpec> specs, Json& object,
                         const json::RepeatedKeys* repeated, Reader reader, bool raw_body) {
  Json values = Json::object();
  for (const auto& spec : specs) {
    // Stays null when the arguments are not an object at all, so the first field that must be
    // present is reported as missing.
    Json* value = nullptr;
    if (object.is_object()) {
      auto it = object.find(spec.key);
      if (it != object.end()) value = &*it;
    }
    // Plugin operations treat null as absent even in a required field. For commands such a null
    // reaches read_value() and is refused there as a wrong type, or accepted by Type::Any.
    const bool null_is_absent = spec.optional || reader == Reader::Plugin;
    if (!value || (null_is_absent && value->is_null())) {
      // Bytes that the call sent as its raw body stand for the argument.
      if (!spec.optional && !(spec.type == Type::Bytes && raw_body))
        return err(argument_error(
            spec.key, command,
            spec.missing.empty()
                ? fmt::format("command {} missing required key {}", command, spec.key)
                : std::string(spec.missing)));
      // Stored as null rather than left out; for a raw body the caller has to take the bytes from
      // the payload.
      values[std::string(spec.key)] = nullptr;
      continue;
    }
    Result<Json> read = Json();
    // An object with declared fields is read field by field, and undeclared keys are dropped;
    // without a record it is kept whole. A value that is not an object takes the other branch, to
    // be refused there.
    if (spec.type == Type::Object && spec.record && value->is_object()) {
      read = read_fields(command, spec.record->fields, *value, nullptr, reader, false);
      // Passed on unwrapped, as the inner call has already named its key and the command.
      if (!read) return std::move(read).take_error();
    } else {
      const Place top{repeated, ""};
      read = read_value(std::move(*value), spec, top.repeated, top.member(spec.key));
      // A loose field turns a value of the wrong type into null instead of failing the call.
      if (!read && spec.loose)
        read = Json();
      else if (!read)
        return err(argument_error(
            spec.key, command,
            reader == Reader::Plugin ? "expected " + takes(spec, reader) : read.error()));
    }
    values[std::string(spec.key)] = std::move(read.value());
  }
  return values;
}

}  // namespace

Result<Args> read_arguments(std::string_view command, std::span<const FieldSpec> specs,
                            Payload& payload, Reader reader) {
  // With no declared fields the payload is not looked at, so a raw body is no error here.
  if (specs.empty()) return Args();
  // Commands take no raw body, and the refusal names the first declared field. Plugin operations
  // go on, and a Bytes field may then be absent.
  if (payload.raw && reader == Reader::Command) {
    const auto& first = specs.front();
    return err(argument_error(
        first.key, command,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command, first.key)));
  }
  auto values = read_fields(command, specs, payload.json.object, &payload.json.repeated_keys,
                            reader, payload.raw.has_value());
  if (!values) return std::move(values).take_error();
  return Args(std::move(*values));
}

// An absent key and a stored null look the same to callers.
const Json& Args::get(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? null_json() : *it;
}

// The field must have been read as text: get throws on a value of another type.
std::optional<std::string> Args::optional_text(std::string_view key) const {
  const auto& v = get(key);
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}

std::optional<std::uint64_t> Args::optional_unsigned(std::string_view key) const {
  const auto& v = get(key);
  if (v.is_null()) return std::nullopt;
  return v.get<std::uint64_t>();
}

std::string Args::text_or(std::string_view key, const std::string& fallback) const {
  return has(key) ? text(key) : fallback;
}

// A missing object gives empty Args, on which every look-up yields null, so callers can read
// nested optional fields without a test.
Args Args::object(std::string_view key) const { return has(key) ? Args(get(key)) : Args(); }

// A string gives its own bytes, with no decoding; an array gives one byte for each item. Null has
// size 0 and yields an empty vector, so an absent argument cannot be told from an empty one.
std::vector<std::uint8_t> Args::bytes(std::string_view key) const {
  std::vector<std::uint8_t> out;
  const auto& v = get(key);
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    return std::vector<std::uint8_t>(s.begin(), s.end());
  }
  out.reserve(v.size());
  for (const auto& item : v) out.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
  return out;
}

// Iterating over null visits nothing, so an absent list comes back empty.
std::vector<std::string> Args::texts(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& item : get(key)) out.push_back(item.get<std::string>());
  return out;
}

}  // namespace vorda::shell::args
