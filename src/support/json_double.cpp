#include "support/json_double.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace vorda::json {

void append_double(double d, std::string& out) {
  if (std::signbit(d)) {
    out += '-';
    d = -d;
  }
  if (d == 0) {
    out += "0.0";
    return;
  }
  // The shortest digits in scientific form: the first digit, "." and the others where there are
  // more, "e", the exponent's sign and at least two digits of it.
  std::array<char, 32> text;
  const char* begin = text.data();
  const char* end =
      std::to_chars(text.data(), text.data() + text.size(), d, std::chars_format::scientific).ptr;
  const char* e = std::find(begin, end, 'e');
  const char first = *begin;
  const std::string_view rest =
      e - begin > 2 ? std::string_view(begin + 2, static_cast<std::size_t>(e - (begin + 2)))
                    : std::string_view();
  const bool below_one = e[1] == '-';
  const char* power = e + 2;
  while (power + 1 < end && *power == '0') ++power;
  int exponent = 0;
  for (const char* p = power; p < end; ++p) exponent = exponent * 10 + (*p - '0');
  if (below_one) exponent = -exponent;

  constexpr int kLowest = -4, kHighest = 14;  // the exponents written in decimal notation
  if (exponent < kLowest || exponent > kHighest) {
    out += first;
    if (!rest.empty()) {
      out += '.';
      out += rest;
    }
    out += below_one ? "e-" : "e";
    out.append(power, end);
  } else if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += first;
    out += rest;
  } else if (rest.size() <= static_cast<std::size_t>(exponent)) {
    out += first;
    out += rest;
    out.append(static_cast<std::size_t>(exponent) - rest.size(), '0');
    out += ".0";
  } else {
    out += first;
    out += rest.substr(0, static_cast<std::size_t>(exponent));
    out += '.';
    out += rest.substr(static_cast<std::size_t>(exponent));
  }
}

}  // namespace vorda::json
