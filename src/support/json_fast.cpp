#include "support/json_fast.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace vorda::json {

namespace dom = simdjson::dom;

std::string_view RecordArray::text(std::size_t i) const {
  const std::size_t begin = i == 0 ? 0 : ends[i - 1];
  return std::string_view(texts).substr(begin, ends[i] - begin);
}

namespace {

struct Field {
  std::string_view key;
  dom::element value;
};

// Escapes as the reference's dump does: the two-character forms for \b \f \n \r \t " and \,
// \u00xx in lower case for the other control bytes, everything else (UTF-8 included) as it is.
void append_string(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(u, sizeof u);
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

template <class Integer>
void append_integer(Integer n, std::string& out) {
  std::array<char, 24> buf;
  auto end = std::to_chars(buf.data(), buf.data() + buf.size(), n).ptr;
  out.append(buf.data(), end);
}

}  // namespace

struct FastReader::Impl {
  dom::parser parser;
  // One list of an object's fields per nesting level, kept between calls.
  std::array<std::vector<Field>, kMaxDepth> fields;

  // `depth` is the nesting level (from 1) a container here would open at.
  bool write(dom::element e, int depth, std::string& out) {
    switch (e.type()) {
      case dom::element_type::ARRAY: {
        if (depth >= kMaxDepth) return false;
        out += '[';
        bool first = true;
        for (dom::element child : dom::array(e)) {
          if (!first) out += ',';
          first = false;
          if (!write(child, depth + 1, out)) return false;
        }
        out += ']';
        return true;
      }
      case dom::element_type::OBJECT:
        return write_object(dom::object(e), depth, out);
      case dom::element_type::INT64:
        append_integer(std::int64_t(e), out);
        return true;
      case dom::element_type::UINT64:
        append_integer(std::uint64_t(e), out);
        return true;
      case dom::element_type::DOUBLE: {
        const double d = double(e);
        // "-0" is the integer 0 to the reference but "-0.0" a float; the parsed value cannot
        // tell them apart.
        if (!std::isfinite(d) || (d == 0 && std::signbit(d))) return false;
        std::array<char, 64> buf;
        // The reference's own shortest-form printer, so that every float reads as it does.
        auto end = nlohmann::detail::to_chars(buf.data(), buf.data() + buf.size(), d);
        out.append(buf.data(), end);
        return true;
      }
      case dom::element_type::STRING: {
        std::string_view s = e;
        // simdjson lets an escaped lone surrogate through; the reference refuses it.
        if (!simdjson::validate_utf8(s)) return false;
        append_string(s, out);
        return true;
      }
      case dom::element_type::BOOL:
        out += bool(e) ? "true" : "false";
        return true;
      case dom::element_type::NULL_VALUE:
        out += "null";
        return true;
    }
    return false;
  }

  bool write_object(dom::object object, int depth, std::string& out) {
    if (depth >= kMaxDepth) return false;
    auto& list = fields[depth];
    list.clear();
    bool ordered = true;
    for (auto [key, value] : object) {
      if (!simdjson::validate_utf8(key)) return false;
      if (!list.empty() && !(list.back().key < key)) ordered = false;
      list.push_back({key, value});
    }
    if (!ordered) {
      std::stable_sort(list.begin(), list.end(),
                       [](const Field& a, const Field& b) { return a.key < b.key; });
      // Of a repeated key the last value stays.
      std::size_t kept = 0;
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (i + 1 < list.size() && list[i + 1].key == list[i].key) continue;
        list[kept++] = list[i];
      }
      list.resize(kept);
    }
    out += '{';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) out += ',';
      append_string(list[i].key, out);
      out += ':';
      // The list of this level is not touched by deeper levels.
      if (!write(list[i].value, depth + 1, out)) return false;
    }
    out += '}';
    return true;
  }

  // The member of a record element under `key`: the last one, as the reference keeps it.
  bool member(dom::element record, std::string_view key, Member& m) {
    m = Member();
    if (!record.is_object()) return true;
    dom::element found;
    bool has = false;
    for (auto [k, v] : dom::object(record))
      if (k == key) {
        found = v;
        has = true;
      }
    if (!has) return true;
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

  bool parse(std::string_view text, dom::element& root) {
    // The reference skips a byte order mark; leave that to it.
    if (text.starts_with("\xEF\xBB\xBF")) return false;
    return parser.parse(text.data(), text.size()).get(root) == simdjson::SUCCESS;
  }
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
  if (text.starts_with("\xEF\xBB\xBF")) return false;
  dom::parser parser;
  dom::element root;
  if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS || !root.is_object())
    return false;
  Json object = Json::object();
  for (auto [key, value] : dom::object(root)) {
    // simdjson lets an escaped lone surrogate through; the reference refuses it.
    if (!simdjson::validate_utf8(key)) return false;
    auto [slot, added] = object.emplace(std::string(key), nullptr);
    if (!added) return false;
    switch (value.type()) {
      case dom::element_type::STRING: {
        std::string_view s = value;
        if (!simdjson::validate_utf8(s)) return false;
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
