/*
 * Turns a parsed value into compact JSON text. Both overloads of dump start with an empty string
 * and pass it down one recursive template, which appends each part in depth-first order, so no
 * partial texts are joined. Strings, keys and floats go through the same helpers as the fast
 * reader's writer, which keeps the two outputs alike. No state outlives a call.
 */
#include "support/json.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <string>

#include "support/json_fast_dom.h"
#include "support/unicode.h"

namespace vorda::json {
namespace {

template <class Integer>
void append_integer(Integer n, std::string& out) {
  // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so the buffer
  // suffices and the error code of to_chars needs no look.
  std::array<char, 24> text;
  out.append(text.data(), std::to_chars(text.data(), text.data() + text.size(), n).ptr);
}

// Valid text is appended without a copy; a repaired copy is made only for ill-formed text, because
// append_string passes bytes from 0x80 up through unchanged.
void append_text(const std::string& s, std::string& out) {
  if (simdjson::validate_utf8(s.data(), s.size()))
    fast::append_string(s, out);
  else
    fast::append_string(unicode::lossy_utf8(s), out);
}

// The library's own writer prints numbers its own way; this one writes every double through
// append_double and everything else as the library does (compact, members in the object's
// order, each ill-formed UTF-8 sequence of a string as one U+FFFD).
template <class BasicJson>
void write(const BasicJson& value, std::string& out) {
  using Type = typename BasicJson::value_t;
  switch (value.type()) {
    case Type::null:
      out += "null";
      return;
    case Type::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    case Type::number_integer:
      append_integer(value.template get<std::int64_t>(), out);
      return;
    case Type::number_unsigned:
      append_integer(value.template get<std::uint64_t>(), out);
      return;
    case Type::number_float:
      fast::append_float(value.template get<double>(), out);
      return;
    case Type::string:
      append_text(value.template get_ref<const std::string&>(), out);
      return;
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        write(element, out);
      }
      out += ']';
      return;
    }
    case Type::object: {
      out += '{';
      bool first = true;
      // Iterating the value itself would give members without their keys, hence the underlying
      // object.
      for (const auto& [key, member] :
           value.template get_ref<const typename BasicJson::object_t&>()) {
        if (!first) out += ',';
        first = false;
        append_text(key, out);
        out += ':';
        write(member, out);
      }
      out += '}';
      return;
    }
    // JSON has no binary type, so bytes 1 and 255 without a subtype become
    // {"bytes":[1,255],"subtype":null}.
    case Type::binary: {
      const auto& bytes = value.get_binary();
      out += "{\"bytes\":[";
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ',';
        append_integer(static_cast<unsigned>(bytes[i]), out);
      }
      out += "],\"subtype\":";
      if (bytes.has_subtype())
        append_integer(bytes.subtype(), out);
      else
        out += "null";
      out += '}';
      return;
    }
    case Type::discarded:
      out += "<discarded>";
      return;
  }
}

}  // namespace

std::string dump(const Json& value) {
  std::string out;
  write(value, out);
  return out;
}

std::string dump(const OrderedJson& value) {
  std::string out;
  write(value, out);
  return out;
}

}  // namespace vorda::json
