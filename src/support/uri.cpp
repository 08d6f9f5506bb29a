#include "support/uri.h"

namespace vorda::uri {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The runs between escapes are copied whole: most texts have no escape at all.
  for (std::size_t i = 0;;) {
    std::size_t percent = text.find('%', i);
    out.append(text.substr(i, percent - i));
    if (percent == std::string_view::npos) return out;
    if (percent + 2 < text.size()) {
      int hi = hex_value(text[percent + 1]), lo = hex_value(text[percent + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i = percent + 3;
        continue;
      }
    }
    out.push_back('%');
    i = percent + 1;
  }
}

}  // namespace vorda::uri
