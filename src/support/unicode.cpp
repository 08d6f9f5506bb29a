/*
 * Turns bytes into checked, repaired, case-mapped or split text with ICU. Case mapping and repair
 * take one path: UTF-8 into a UTF-16 string and back out, while the validity check and the word
 * splitter walk the bytes themselves. ICU counts in int32_t, so a text must be shorter than 2 GiB.
 */
#include "support/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace vorda::unicode {

bool valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto n = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < n) {
    UChar32 c;
    // U8_NEXT moves i past the sequence it reads and sets c negative when that is ill-formed, so
    // the loop advances on bad input too.
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

namespace {

// Invalid sequences become U+FFFD here, as in every conversion below.
icu::UnicodeString from_utf8(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  // Well-formed text comes back from the round trip through UTF-16 as it went in.
  if (valid_utf8(bytes)) return std::string(bytes);
  return to_utf8(from_utf8(bytes));
}

std::string lossy_utf8(std::string&& bytes) {
  if (valid_utf8(bytes)) return std::move(bytes);
  // The named parameter is an lvalue, but the explicit view makes the choice of the copying
  // overload plain; repaired text needs a new buffer anyway.
  return lossy_utf8(std::string_view(bytes));
}

std::string to_upper(std::string_view utf8) {
  // The root locale keeps the result independent of the user's language: "i" gives "I" under a
  // Turkish locale too.
  return to_utf8(from_utf8(utf8).toUpper(icu::Locale::getRoot()));
}

std::string to_lower(std::string_view utf8) {
  return to_utf8(from_utf8(utf8).toLower(icu::Locale::getRoot()));
}

std::vector<std::string_view> white_space_words(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto n = static_cast<int32_t>(utf8.size());
  std::vector<std::string_view> words;
  // Byte offset where the open word starts, or -1 between words. For "a  b" the word at 0 is
  // closed at 1, the second space changes nothing, and the word opened at 3 is added after the
  // loop.
  int32_t word = -1;
  for (int32_t i = 0; i < n;) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space && word >= 0) {
      words.push_back(
          utf8.substr(static_cast<std::size_t>(word), static_cast<std::size_t>(at - word)));
      word = -1;
    } else if (!space && word < 0) {
      word = at;
    }
  }
  if (word >= 0) words.push_back(utf8.substr(static_cast<std::size_t>(word)));
  return words;
}

std::string title_case_words(std::string_view text) {
  const auto u = from_utf8(text);
  std::string out;
  int32_t i = 0;
  const int32_t n = u.length();
  while (i < n) {
    while (i < n && u_isUWhiteSpace(u.char32At(i))) i = u.moveIndex32(i, 1);
    if (i >= n) break;
    int32_t end = i;
    while (end < n && !u_isUWhiteSpace(u.char32At(end))) end = u.moveIndex32(end, 1);
    // Stepping by code point keeps a surrogate pair whole. For "ßa b" the first word splits into
    // "ß" and "a", and the result is "SSa B".
    const int32_t second = u.moveIndex32(i, 1);
    if (!out.empty()) out.push_back(' ');
    out += to_upper(to_utf8(icu::UnicodeString(u, i, second - i)));
    out += to_utf8(icu::UnicodeString(u, second, end - second));
    i = end;
  }
  return out;
}

}  // namespace vorda::unicode
