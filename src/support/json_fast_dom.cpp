#include "support/json_fast_dom.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "support/json_double.h"

namespace vorda::json::fast {

namespace {

std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Whether any of the eight bytes of `w` is a control byte, '"' or '\\'. The tests for a byte
// below a bound are exact for the word as a whole, which is all the caller asks.
constexpr bool needs_escape(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  auto below = [](std::uint64_t v, std::uint64_t bound) {
    return (v - kOnes * bound) & ~v & kHigh;
  };
  return (below(w, 0x20) | below(w ^ (kOnes * '"'), 1) | below(w ^ (kOnes * '\\'), 1)) != 0;
}

}  // namespace

// Escapes as the reference's dump does: the two-character forms for \b \f \n \r \t " and \,
// \u00xx in lower case for the other control bytes, everything else (UTF-8 included) as it is.
void append_string(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Record texts are long runs of plain bytes: step over them a word at a time.
    while (i + 8 <= s.size() && !needs_escape(load_word(s.data() + i))) i += 8;
    if (i == s.size()) break;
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

void append_float(double d, std::string& out) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  append_double(d, out);
}

namespace {

template <class Integer>
void append_integer(Integer n, std::string& out) {
  std::array<char, 24> buf;
  auto end = std::to_chars(buf.data(), buf.data() + buf.size(), n).ptr;
  out.append(buf.data(), end);
}

}  // namespace

// simdjson has checked the UTF-8 of the raw text already; the one thing an escape can add that
// is no UTF-8 is a lone surrogate, which it writes as ED followed by A0..BF.
bool readable_text(std::string_view s) {
  const char* end = s.data() + s.size();
  for (const char* p = s.data(); p != end; ++p) {
    p = static_cast<const char*>(std::memchr(p, 0xED, static_cast<std::size_t>(end - p)));
    if (!p) return true;
    if (p + 1 != end && static_cast<unsigned char>(p[1]) >= 0xA0) return false;
  }
  return true;
}

bool parse(dom::parser& parser, std::string_view text, dom::element& root) {
  if (text.starts_with("\xEF\xBB\xBF")) return false;
  return parser.parse(text.data(), text.size()).get(root) == simdjson::SUCCESS;
}

bool parse_in_place(dom::parser& parser, const std::string& text, dom::element& root) {
  if (text.capacity() - text.size() < simdjson::SIMDJSON_PADDING) return parse(parser, text, root);
  if (text.starts_with("\xEF\xBB\xBF")) return false;
  return parser.parse(text.data(), text.size(), false).get(root) == simdjson::SUCCESS;
}

bool last_member(dom::element object, std::string_view key, dom::element& found) {
  if (!object.is_object()) return false;
  bool has = false;
  for (auto [k, v] : dom::object(object))
    if (k == key) {
      found = v;
      has = true;
    }
  return has;
}

bool NormalWriter::write(dom::element e, int depth, std::string& out) {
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
      append_float(d, out);
      return true;
    }
    case dom::element_type::STRING: {
      std::string_view s = e;
      if (!readable_text(s)) return false;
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

bool NormalWriter::write_object(dom::object object, int depth, std::string& out) {
  if (depth >= kMaxDepth) return false;
  auto& list = fields_[static_cast<std::size_t>(depth)];
  list.clear();
  bool ordered = true;
  for (auto [key, value] : object) {
    if (!readable_text(key)) return false;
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

}  // namespace vorda::json::fast
