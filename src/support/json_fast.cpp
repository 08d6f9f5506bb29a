/*
 * Reads JSON through simdjson into normal text, a flat table of records or a call's arguments, or
 * declines by returning false. A FastReader keeps its parser, writer and scratch vectors from call
 * to call, so it serves one call at a time. For records, each element's text is written first,
 * which also checks the whole element, and then its asked members are copied into slots. Slots
 * hold offsets, which the RecordArray accessors turn into views that last only while the array is
 * unchanged.
 */
#include "support/json_fast.h"

#include <limits>

#include "support/json_fast_dom.h"

namespace vorda::json {

namespace dom = fast::dom;

// With ends {5, 12}, element 1 starts at 5 and is 7 bytes long. The index must be below size().
std::string_view RecordArray::text(std::size_t i) const {
  const std::size_t begin = i == 0 ? 0 : ends[i - 1];
  return std::string_view(texts).substr(begin, ends[i] - begin);
}

MemberView RecordArray::member(std::size_t i, std::size_t key) const {
  // Slots lie element by element: with 3 keys, element 2 and key 1 give slot 7.
  const Slot& s = slots[i * keys + key];
  const std::string_view all(values);
  return {s.kind, s.boolean, s.integer, all.substr(s.string_at, s.string_size),
          all.substr(s.normal_at, s.normal_size)};
}

struct FastReader::Impl {
  dom::parser parser;
  fast::NormalWriter writer;
  // The values of one element under the asked keys, kept between elements.
  std::vector<dom::element> found;
  std::vector<char> has;

  bool write(dom::element e, int depth, std::string& out) { return writer.write(e, depth, out); }

  // The members of a record element under `keys`, each the last one written, as the
  // reference keeps it: found in one pass over the element's fields.
  bool members(dom::element record, std::span<const std::string_view> keys,
               std::span<const char> with_normal, RecordArray& out) {
    // Both lists are reset, or a key absent here would show the previous element's value.
    found.assign(keys.size(), dom::element());
    has.assign(keys.size(), false);
    if (record.is_object())
      for (auto [key, value] : dom::object(record))
        for (std::size_t k = 0; k < keys.size(); ++k)
          if (key == keys[k]) {
            // The scan goes on after a match so that a later duplicate overwrites it:
            // {"a":1,"a":2} leaves 2.
            found[k] = value;
            has[k] = true;
          }
    for (std::size_t k = 0; k < keys.size(); ++k) {
      // A slot is added even for an absent key or an element that is no object; it stays Missing
      // and keeps the slot arithmetic right.
      auto& m = out.slots.emplace_back();
      const bool normal = with_normal.empty() || with_normal[k];
      if (has[k] && !member(found[k], normal, m, out.values)) return false;
    }
    return true;
  }

  bool member(dom::element value, bool normal, RecordArray::Slot& m, std::string& values) {
    // Leaving the normal text out skips no check: the element's text, written already, holds it.
    m.normal_at = values.size();
    // Any container here sits inside the array's element.
    if (normal && !write(value, 3, values)) return false;
    m.normal_size = values.size() - m.normal_at;
    switch (value.type()) {
      case dom::element_type::NULL_VALUE:
        m.kind = Member::Kind::Null;
        break;
      case dom::element_type::BOOL:
        m.kind = Member::Kind::Boolean;
        m.boolean = bool(value);
        break;
      case dom::element_type::STRING: {
        const std::string_view string(value);
        m.kind = Member::Kind::String;
        // The plain string follows the normal text: for "hi" in empty `values`, the quoted form
        // takes bytes 0 to 3 and the string starts at 4.
        m.string_at = values.size();
        m.string_size = string.size();
        values += string;
        break;
      }
      case dom::element_type::INT64:
        m.kind = Member::Kind::Integer;
        m.integer = std::int64_t(value);
        break;
      case dom::element_type::UINT64: {
        const std::uint64_t u = value;
        // 9223372036854775807 still fits the signed field; one more becomes Other, readable only
        // through its normal text.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          m.kind = Member::Kind::Integer;
          m.integer = static_cast<std::int64_t>(u);
        } else {
          m.kind = Member::Kind::Other;
        }
        break;
      }
      default:
        m.kind = Member::Kind::Other;
    }
    return true;
  }

  bool parse(std::string_view text, dom::element& root) { return fast::parse(parser, text, root); }
};

FastReader::FastReader() : impl_(std::make_unique<Impl>()) {}
FastReader::~FastReader() = default;

bool FastReader::append_normal(std::string_view text, std::string& out) {
  dom::element root;
  if (!impl_->parse(text, root)) return false;
  // The writer may fail after appending part of the value, so the old length is kept to cut that
  // part off.
  const std::size_t size = out.size();
  if (impl_->write(root, 1, out)) return true;
  out.resize(size);
  return false;
}

// After a false return `out` may hold the elements read so far and must not be used.
bool FastReader::read_records(std::string_view text, std::span<const std::string_view> keys,
                              RecordArray& out, std::span<const char> with_normal) {
  // Cleared, not replaced: a caller that passes the same array again keeps its memory.
  out.texts.clear();
  out.ends.clear();
  out.slots.clear();
  out.values.clear();
  out.keys = keys.size();
  dom::element root;
  if (!impl_->parse(text, root) || !root.is_array()) return false;
  dom::array elements(root);
  out.texts.reserve(text.size());
  out.ends.reserve(elements.size());
  out.slots.reserve(elements.size() * keys.size());
  for (dom::element element : elements) {
    if (!impl_->write(element, 2, out.texts)) return false;
    out.ends.push_back(out.texts.size());
    if (!impl_->members(element, keys, with_normal, out)) return false;
  }
  return true;
}

bool read_plain_arguments(std::string_view text, Arguments& out) {
  dom::parser parser;
  dom::element root;
  if (!fast::parse(parser, text, root) || !root.is_object()) return false;
  // Built aside, so that a decline at a later member leaves `out` untouched.
  Json object = Json::object();
  for (auto [key, value] : dom::object(root)) {
    if (!fast::readable_text(key)) return false;
    // The member starts as null, which is why the null case below has nothing to assign.
    auto [slot, added] = object.emplace(std::string(key), nullptr);
    if (!added) return false;
    switch (value.type()) {
      case dom::element_type::STRING: {
        std::string_view s = value;
        if (!fast::readable_text(s)) return false;
        *slot = std::string(s);
        break;
      }
      case dom::element_type::BOOL:
        *slot = bool(value);
        break;
      case dom::element_type::NULL_VALUE:
        break;
      default:
        // Numbers and containers are left to the reference reader. With no nested objects
        // accepted, there can be no inner repeated keys to note, so clearing the list is exact.
        return false;
    }
  }
  out.object = std::move(object);
  out.repeated_keys.clear();
  return true;
}

}  // namespace vorda::json
