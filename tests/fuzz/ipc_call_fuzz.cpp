// A call from a page: the ipc body read into a payload, then the arguments of a command of the
// table read by its declared list. The first byte picks the command and whether the body is raw;
// the rest is the body. Beyond no fault: what the reader accepts has every declared key, each in
// its type's normal form (a record as an object of its fields), the accessors a body uses read it
// without throwing, and reading the normal form again gives it unchanged; a refusal is worded as
// the dispatcher's argument error, or as an ipc body error.

#include <limits>

#include "commands/command.h"
#include "fuzz_check.h"
#include "main/command_table.h"
#include "shell/ipc_request.h"

namespace commands = vorda::commands;
namespace json = vorda::json;
using commands::Type;

namespace {

bool unsigned_within(const json::Json& v, std::uint64_t max) {
  return v.is_number_unsigned() && v.get<std::uint64_t>() <= max;
}

bool conforms(const json::Json& v, const commands::FieldSpec& spec);

bool record_conforms(const json::Json& v, const commands::RecordSpec& record) {
  if (!v.is_object() || v.size() != record.fields.size()) return false;
  for (const auto& field : record.fields) {
    const auto it = v.find(field.key);
    if (it == v.end()) return false;
    if (it->is_null() ? !field.optional : !conforms(*it, field)) return false;
  }
  return true;
}

bool conforms(const json::Json& v, const commands::FieldSpec& spec) {
  switch (spec.type) {
    case Type::Text:
      return v.is_string();
    case Type::Boolean:
      return v.is_boolean();
    case Type::U16:
      return unsigned_within(v, std::numeric_limits<std::uint16_t>::max());
    case Type::U32:
      return unsigned_within(v, std::numeric_limits<std::uint32_t>::max());
    case Type::U64:
      return v.is_number_unsigned();
    case Type::Count:
      return unsigned_within(v, spec.max);
    case Type::Number:
      return v.is_number_float();
    case Type::Array:
      return v.is_array();
    case Type::TextArray:
      if (!v.is_array()) return false;
      for (const auto& item : v)
        if (!item.is_string()) return false;
      return true;
    case Type::ByteArray:
      if (!v.is_array()) return false;
      for (const auto& item : v)
        if (!item.is_number_integer() || item.get<std::int64_t>() < 0 ||
            item.get<std::int64_t>() > 255)
          return false;
      return true;
    case Type::Bytes:
      return v.is_string() || conforms(v, {spec.key, Type::ByteArray});
    case Type::Object:
      return v.is_object();
    case Type::Any:
      return true;
    case Type::Record:
      return record_conforms(v, *spec.record);
    case Type::RecordList:
      if (!v.is_array()) return false;
      for (const auto& item : v)
        if (!record_conforms(item, *spec.record)) return false;
      return true;
  }
  return false;
}

// What a command's body does with an argument of the type.
void use(const commands::Args& args, const commands::FieldSpec& spec) {
  if (!args.has(spec.key)) return;
  switch (spec.type) {
    case Type::Text:
      (void)args.text(spec.key);
      break;
    case Type::Boolean:
      (void)args.boolean(spec.key);
      break;
    case Type::U16:
    case Type::U32:
    case Type::U64:
      (void)args.unsigned_integer(spec.key);
      break;
    case Type::Number:
      (void)args.number(spec.key);
      break;
    case Type::TextArray:
      (void)args.texts(spec.key);
      break;
    case Type::ByteArray:
      (void)args.bytes(spec.key);
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto table = commands::command_table();
  const auto& row = table[data[0] % table.size()];
  const bool raw = data[0] >= 0x80 && data[0] % 2 == 1;
  const auto body = vorda::fuzz::text_of(data + 1, size - 1);

  auto payload = vorda::shell::parse_ipc_payload(raw, std::string(body));
  if (!payload) {
    FUZZ_CHECK(payload.error().starts_with("invalid ipc body: "));
    return 0;
  }
  FUZZ_CHECK(raw ? payload->raw.has_value() : payload->json.object.is_object());
  auto args = commands::read_arguments(row.name, row.args, *payload);
  if (!args) {
    FUZZ_CHECK(args.error().starts_with("invalid args `"));
    return 0;
  }
  for (const auto& spec : row.args) {
    const json::Json& value = args->get(spec.key);
    FUZZ_CHECK(value.is_null() ? spec.optional : conforms(value, spec));
    use(*args, spec);
    if (value.is_null()) continue;
    auto again = commands::read_value(value, spec);
    FUZZ_CHECK(again.ok() && *again == value);
  }
  return 0;
}
