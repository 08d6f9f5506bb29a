#include "data_dir/text_trim.h"

#include <array>

#include "support/ascii.h"

namespace vorda::data_dir {
namespace {

// The White_Space characters beyond ASCII, as UTF-8.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

// Length of the white-space character at the front (or back) of `s`, 0 when there is none.
std::size_t space_at_front(std::string_view s) {
  if (!s.empty() && ascii::is_space(s.front())) return 1;
  for (auto w : kWideSpaces)
    if (s.starts_with(w)) return w.size();
  return 0;
}

std::size_t space_at_back(std::string_view s) {
  if (!s.empty() && ascii::is_space(s.back())) return 1;
  for (auto w : kWideSpaces)
    if (s.ends_with(w)) return w.size();
  return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view utf8) {
  while (auto n = space_at_front(utf8)) utf8.remove_prefix(n);
  while (auto n = space_at_back(utf8)) utf8.remove_suffix(n);
  return utf8;
}

}  // namespace vorda::data_dir
