/*
 * Passes bytes through ICU's UTF-16 string, which replaces malformed sequences with U+FFFD, so
 * only valid UTF-8 comes back unchanged.
 */
#include "routing/utf8_text.h"

#include <unicode/unistr.h>

namespace vorda::routing {

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())))
      .toUTF8String(out);
  return out;
}

bool valid_utf8(std::string_view bytes) { return lossy_utf8(bytes) == bytes; }

}  // namespace vorda::routing
