#include "shell/call_args.h"

#include <fmt/format.h>

#include <limits>

namespace vorda::shell::args {

using json::Json;

namespace {

const Json& null_json() {
  static const Json kNull;
  return kNull;
}

std::string expected_name(const FieldSpec& spec) {
  switch (spec.type) {
    case Type::Text:
      return "a string";
    case Type::Boolean:
      return "a boolean";
    case Type::U16:
      return "u16";
    case Type::U32:
      return "u32";
    case Type::U64:
      return "u64";
    case Type::Count:
      return fmt::format("an integer from 0 to {}", spec.max);
    case Type::Number:
      return "f64";
    case Type::Bytes:
      return "a string or a sequence of u8";
    case Type::Object:
      return "a map";
    case Type::Array:
    case Type::TextArray:
    case Type::ByteArray:
    case Type::RecordList:
      return "a sequence";
    case Type::Record:
      return fmt::format("struct {}", spec.record->name);
    case Type::Any:
      return "any valid JSON value";
  }
  return "a value";
}

// The plugin operations' wording of what a field takes.
std::string plugin_cause(const FieldSpec& spec) {
  auto whole = [](std::uint64_t max) {
    return fmt::format("expected a whole number from 0 to {}", max);
  };
  switch (spec.type) {
    case Type::Text:
      return "expected a string";
    case Type::Boolean:
      return "expected a boolean";
    case Type::U16:
      return whole(std::numeric_limits<std::uint16_t>::max());
    case Type::U32:
      return whole(std::numeric_limits<std::uint32_t>::max());
    case Type::U64:
      return whole(std::numeric_limits<std::uint64_t>::max());
    case Type::Count:
      return whole(spec.max);
    case Type::Number:
      return "expected a number";
    case Type::Bytes:
      return "expected a string or an array of bytes";
    case Type::Object:
    case Type::Record:
      return "expected an object";
    case Type::Array:
    case Type::TextArray:
    case Type::ByteArray:
    case Type::RecordList:
      return "expected an array";
    case Type::Any:
      break;
  }
  return "expected any value";
}

Error invalid_type(const Json& value, const std::string& expected) {
  return err(
      fmt::format("invalid type: {}, expected {}", json::describe_unexpected(value), expected));
}

Result<Json> read_unsigned(const Json& value, std::uint64_t max, const std::string& expected) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > max) return err(fmt::format("invalid value: integer `{}`, expected {}", v, expected));
    return Json(v);
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v < 0 || static_cast<std::uint64_t>(v) > max)
      return err(fmt::format("invalid value: integer `{}`, expected {}", v, expected));
    return Json(static_cast<std::uint64_t>(v));
  }
  return invalid_type(value, expected);
}

Result<Json> read_record(const Json& value, const RecordSpec& record, const std::string* repeated) {
  const std::string expected = fmt::format("struct {}", record.name);
  Json out = Json::object();
  if (value.is_object()) {
    if (repeated) {
      for (const auto& f : record.fields)
        if (f.key == *repeated) return err(fmt::format("duplicate field `{}`", *repeated));
    }
    for (const auto& f : record.fields) {
      auto it = value.find(f.key);
      if (it == value.end() || (it->is_null() && f.optional)) {
        if (!f.optional) return err(fmt::format("missing field `{}`", f.key));
        out[std::string(f.key)] = nullptr;
        continue;
      }
      auto field = read_value(*it, f);
      if (!field) return std::move(field).take_error();
      out[std::string(f.key)] = std::move(field.value());
    }
    return out;
  }
  if (value.is_array()) {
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
      auto field = read_value(value[i], f);
      if (!field) return std::move(field).take_error();
      out[std::string(f.key)] = std::move(field.value());
    }
    return out;
  }
  return invalid_type(value, expected);
}

}  // namespace

Result<Json> read_value(const Json& value, const FieldSpec& spec, const std::string* repeated) {
  switch (spec.type) {
    case Type::Text:
      if (!value.is_string()) return invalid_type(value, expected_name(spec));
      return value;
    case Type::Boolean:
      if (!value.is_boolean()) return invalid_type(value, expected_name(spec));
      return value;
    case Type::U16:
      return read_unsigned(value, std::numeric_limits<std::uint16_t>::max(), "u16");
    case Type::U32:
      return read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32");
    case Type::U64:
      return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
    case Type::Count:
      return read_unsigned(value, spec.max, expected_name(spec));
    case Type::Number:
      if (!value.is_number()) return invalid_type(value, "f64");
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
        auto byte = read_unsigned(item, 255, "u8");
        if (!byte) return std::move(byte).take_error();
      }
      return value;
    case Type::Bytes:
      if (value.is_string()) return value;
      return read_value(value, {spec.key, Type::ByteArray}, repeated);
    case Type::Object:
      if (!value.is_object()) return invalid_type(value, expected_name(spec));
      return value;
    case Type::Any:
      return value;
    case Type::Record:
      return read_record(value, *spec.record, repeated);
    case Type::RecordList: {
      if (!value.is_array()) return invalid_type(value, expected_name(spec));
      Json out = Json::array();
      for (const auto& item : value) {
        auto r = read_record(item, *spec.record, nullptr);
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

namespace {

// The fields of one object, in reading order; `repeated` holds the keys the text gave twice at
// its top (null below it).
Result<Json> read_fields(std::string_view command, std::span<const FieldSpec> specs,
                         const Json& object, const json::Arguments* top, Reader reader) {
  Json values = Json::object();
  for (const auto& spec : specs) {
    const Json* value = nullptr;
    if (object.is_object()) {
      auto it = object.find(spec.key);
      if (it != object.end()) value = &*it;
    }
    const bool null_is_absent = spec.optional || reader == Reader::Plugin;
    if (!value || (null_is_absent && value->is_null())) {
      if (!spec.optional)
        return err(argument_error(
            spec.key, command,
            spec.missing.empty()
                ? fmt::format("command {} missing required key {}", command, spec.key)
                : std::string(spec.missing)));
      values[std::string(spec.key)] = nullptr;
      continue;
    }
    const std::string* repeated = nullptr;
    if (top)
      if (auto it = top->repeated_field.find(spec.key); it != top->repeated_field.end())
        repeated = &it->second;
    auto read = read_value(*value, spec, repeated);
    if (read && spec.type == Type::Object && spec.record)
      read = read_fields(command, spec.record->fields, *value, nullptr, reader);
    else if (!read && spec.loose)
      read = Json();
    else if (!read)
      return err(argument_error(spec.key, command,
                                reader == Reader::Plugin ? plugin_cause(spec) : read.error()));
    if (!read) return std::move(read).take_error();
    values[std::string(spec.key)] = std::move(read.value());
  }
  return values;
}

}  // namespace

Result<Args> read_arguments(std::string_view command, std::span<const FieldSpec> specs,
                            const Payload& payload, Reader reader) {
  if (specs.empty()) return Args();
  if (payload.raw && reader == Reader::Command) {
    const auto& first = specs.front();
    return err(argument_error(
        first.key, command,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command, first.key)));
  }
  auto values = read_fields(command, specs, payload.json.object, &payload.json, reader);
  if (!values) return std::move(values).take_error();
  return Args(std::move(*values));
}

const Json& Args::get(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? null_json() : *it;
}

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

std::string Args::text_or(std::string_view key, std::string fallback) const {
  return has(key) ? text(key) : fallback;
}

Args Args::object(std::string_view key) const { return has(key) ? Args(get(key)) : Args(); }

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

std::vector<std::string> Args::texts(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& item : get(key)) out.push_back(item.get<std::string>());
  return out;
}

}  // namespace vorda::shell::args
