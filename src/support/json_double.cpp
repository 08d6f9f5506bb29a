#include "support/json_double.h"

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
  // The shortest digits in scientific form: "d[.ddd]e[+-]XX".
  std::array<char, 32> text;
  const char* end =
      std::to_chars(text.data(), text.data() + text.size(), d, std::chars_format::scientific).ptr;
  const std::string_view written(text.data(), static_cast<std::size_t>(end - text.data()));
  const std::size_t e = written.find('e');
  std::array<char, 24> digit_array;
  std::size_t k = 0;
  for (char c : written.substr(0, e))
    if (c != '.') digit_array[k++] = c;
  const std::string_view digits(digit_array.data(), k);
  int exponent = 0;
  const char* exponent_at = written.data() + e + 1;
  if (*exponent_at == '+') ++exponent_at;
  std::from_chars(exponent_at, end, exponent);

  constexpr int kLowest = -4, kHighest = 14;  // the exponents written in decimal notation
  const auto count = static_cast<int>(k);
  const int point = exponent + 1;  // digits before the decimal point
  if (exponent < kLowest || exponent > kHighest) {
    out += digits.front();
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    std::array<char, 8> power;
    out.append(power.data(),
               std::to_chars(power.data(), power.data() + power.size(), exponent).ptr);
  } else if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (count <= point) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
}

}  // namespace vorda::json
