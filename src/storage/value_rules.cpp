/*
 * Turns a record's JSON member into a column value by the column's Rule, falling back to the
 * default or NULL when the kind does not fit. The view overload decides; the owning one calls it
 * and copies any text.
 */
#include "storage/value_rules.h"

namespace vorda::storage {

// A returned text view points into `value` or `fallback`, so both texts must outlive its use.
SqlView apply_rule(Rule rule, const json::MemberView& value, const Default& fallback) {
  using Kind = json::Member::Kind;
  switch (rule) {
    case Rule::Text:
      if (value.kind == Kind::String) return value.string;
      return fallback.text;
    case Rule::OptionalText:
      if (value.kind == Kind::String) return value.string;
      return NullValue{};
    case Rule::Integer:
      if (value.kind == Kind::Integer) return value.integer;
      return fallback.integer;
    case Rule::Flag:
      if (value.kind == Kind::Boolean) return std::int64_t{value.boolean ? 1 : 0};
      return fallback.integer;
    case Rule::JsonText:
      return value.kind == Kind::Missing ? std::string_view("null") : value.normal;
  }
  return NullValue{};
}

SqlValue apply_rule(Rule rule, const json::Member& value, const Default& fallback) {
  return std::visit(
      [](const auto& v) -> SqlValue {
        // Copying the text lets the result outlive `value`.
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string_view>)
          return std::string(v);
        else
          return v;
      },
      apply_rule(rule, value.view(), fallback));
}

}  // namespace vorda::storage
