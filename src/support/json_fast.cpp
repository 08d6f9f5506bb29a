#include "support/json_fast.h"

#include <limits>

#include "support/json_fast_dom.h"

namespace vorda::json {

namespace dom = fast::dom;

std::string_view RecordArray::text(std::size_t i) const {
  const std::size_t begin = i == 0 ? 0 : ends[i - 1];
  return std::string_view(texts).substr(begin, ends[i] - begin);
}

struct FastReader::Impl {
  dom::parser parser;
  fast::NormalWriter writer;

  bool write(dom::element e, int depth, std::string& out) { return writer.write(e, depth, out); }

  // The member of a record element under `key`: the last one, as the reference keeps it.
  bool member(dom::element record, std::string_view key, Member& m) {
    m = Member();
    dom::element found;
    if (!fast::last_member(record, key, found)) return true;
    // Any container here sits inside the array's element.
    if (!write(found, 3, m.normal)) return false;
    switch (found.type()) {
      case dom::element_type::NULL_VALUE:
        m.kind = Member::Kind::Null;
        break;
      case dom::element_type::BOOL:
        m.kind = Member::Kind::Boolean;
        m.boolean = bool(found);
        break;
      case dom::element_type::STRING:
        m.kind = Member::Kind::String;
        m.string = std::string_view(found);
        break;
      case dom::element_type::INT64:
        m.kind = Member::Kind::Integer;
        m.integer = std::int64_t(found);
        break;
      case dom::element_type::UINT64: {
        const std::uint64_t u = found;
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
  const std::size_t size = out.size();
  if (impl_->write(root, 1, out)) return true;
  out.resize(size);
  return false;
}

bool FastReader::read_records(std::string_view text, std::span<const std::string_view> keys,
                              RecordArray& out) {
  // Cleared, not replaced: a caller that passes the same array again keeps its memory.
  out.texts.clear();
  out.ends.clear();
  out.members.clear();
  dom::element root;
  if (!impl_->parse(text, root) || !root.is_array()) return false;
  dom::array elements(root);
  out.texts.reserve(text.size());
  out.ends.reserve(elements.size());
  out.members.reserve(elements.size() * keys.size());
  for (dom::element element : elements) {
    if (!impl_->write(element, 2, out.texts)) return false;
    out.ends.push_back(out.texts.size());
    for (auto key : keys)
      if (!impl_->member(element, key, out.members.emplace_back())) return false;
  }
  return true;
}

bool read_plain_arguments(std::string_view text, Arguments& out) {
  dom::parser parser;
  dom::element root;
  if (!fast::parse(parser, text, root) || !root.is_object()) return false;
  Json object = Json::object();
  for (auto [key, value] : dom::object(root)) {
    if (!fast::readable_text(key)) return false;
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
        return false;
    }
  }
  out.object = std::move(object);
  out.repeated_field.clear();
  return true;
}

}  // namespace vorda::json
