/*
 * Turns one top-level value of a parsed record into a tagged Member, testing its type from null
 * through integers and leaving the rest as Other.
 */
#include "support/json_member.h"

#include <limits>

namespace vorda::json {

Member member(const Json& record, std::string_view key) {
  Member m;
  if (!record.is_object()) return m;
  auto it = record.find(key);
  if (it == record.end()) return m;
  const Json& v = *it;
  // Filled before the kind is chosen, so a present value of whatever kind has its text, a null too
  // ("null").
  m.normal = dump(v);
  if (v.is_null()) {
    m.kind = Member::Kind::Null;
  } else if (v.is_boolean()) {
    m.kind = Member::Kind::Boolean;
    m.boolean = v.get<bool>();
  } else if (v.is_string()) {
    m.kind = Member::Kind::String;
    m.string = v.get<std::string>();
  } else if (v.is_number_integer() && !v.is_number_unsigned()) {
    m.kind = Member::Kind::Integer;
    m.integer = v.get<std::int64_t>();
  } else if (v.is_number_unsigned() &&
             v.get<std::uint64_t>() <=
                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    // The reader keeps positive integer literals unsigned; those above the signed range are
    // no integers here.
    m.kind = Member::Kind::Integer;
    m.integer = static_cast<std::int64_t>(v.get<std::uint64_t>());
  } else {
    // 1.5, 9223372036854775808 (one past the signed maximum), arrays and objects end here, their
    // value held only in `normal`.
    m.kind = Member::Kind::Other;
  }
  return m;
}

}  // namespace vorda::json
