#include "storage/value_rules.h"

#include <limits>

namespace vorda::storage {

const json::Json* record_key(const json::Json& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

namespace {

// The reader keeps positive integer literals unsigned; those above the signed range and every
// literal written with a fraction or an exponent are not integers here.
bool integer_literal(const json::Json& v, std::int64_t& out) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return true;
  }
  return false;
}

}  // namespace

SqlValue apply_rule(Rule rule, const json::Json* value, const Default& fallback) {
  switch (rule) {
    case Rule::Text:
      if (value && value->is_string()) return value->get<std::string>();
      return std::string(fallback.text);
    case Rule::OptionalText:
      if (value && value->is_string()) return value->get<std::string>();
      return NullValue{};
    case Rule::Integer: {
      std::int64_t n = 0;
      if (value && integer_literal(*value, n)) return n;
      return fallback.integer;
    }
    case Rule::Flag:
      if (value && value->is_boolean()) return std::int64_t{value->get<bool>() ? 1 : 0};
      return fallback.integer;
    case Rule::JsonText:
      return value ? json::dump(*value) : std::string("null");
  }
  return NullValue{};
}

}  // namespace vorda::storage
