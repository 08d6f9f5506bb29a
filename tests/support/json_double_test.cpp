// Doubles as the core writes them in JSON: the shortest digits that read back, with a decimal
// point or an exponent, through the module's writer and the fast reader's alike.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string_view>

#include "support/json.h"
#include "support/json_double.h"
#include "support/json_fast.h"

namespace vorda::json {
namespace {

std::string written(double d) {
  std::string out;
  append_double(d, out);
  return out;
}

TEST(JsonDouble, WritesEdgeValuesInTheirShortestForm) {
  using limits = std::numeric_limits<double>;
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {2.0, "2.0"},
      {100.0, "100.0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {-2.0 / 3, "-0.6666666666666666"},
      {std::numbers::pi, "3.141592653589793"},
      // The switch between the notations, at both ends.
      {1e-4, "0.0001"},
      {1.5e-4, "0.00015"},
      {1e-5, "1e-5"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e14, "100000000000000.0"},
      {123456789012345.6, "123456789012345.6"},
      {999999999999999.9, "999999999999999.9"},
      {1e15, "1e15"},
      {1e16, "1e16"},
      {1e17, "1e17"},
      {9007199254740993.0, "9.007199254740992e15"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {1e21, "1e21"},
      {1e100, "1e100"},
      {5e300, "5e300"},
      // Shorter than the digits a Grisu2 writer gives (9.999999999999999e22, 8.481620698703041e18).
      {1e23, "1e23"},
      {8.48162069870304e18, "8.48162069870304e18"},
      {limits::max(), "1.7976931348623157e308"},
      {-limits::max(), "-1.7976931348623157e308"},
      {limits::min(), "2.2250738585072014e-308"},
      {std::nextafter(limits::min(), 0.0), "2.225073858507201e-308"},  // the largest denormal
      {limits::denorm_min(), "5e-324"},
      {-limits::denorm_min(), "-5e-324"},
      {3 * limits::denorm_min(), "1.5e-323"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written(c.value), c.text);
    EXPECT_EQ(dump(Json(c.value)), c.text);
    EXPECT_EQ(dump(Json::array({c.value, -1})), fmt::format("[{},-1]", c.text));
  }
}

// A literal read and written again: integers stay as written, every other number takes the form
// above, through either reader.
TEST(JsonDouble, NumbersReadAndWrittenAgain) {
  const std::string_view text =
      R"([1E2,2.0,1e-07,5e+300,-0,-0.0,0.5e1,18446744073709551615,-9223372036854775808,7])";
  const std::string normal =
      R"([100.0,2.0,1e-7,5e300,0,-0.0,5.0,18446744073709551615,-9223372036854775808,7])";
  auto parsed = parse(text);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(dump(*parsed), normal);
  FastReader reader;
  std::string fast;
  const std::string_view without_negative_zero = R"([1E2,2.0,1e-07,5e+300,0.5e1,7])";
  ASSERT_TRUE(reader.append_normal(without_negative_zero, fast));
  EXPECT_EQ(fast, "[100.0,2.0,1e-7,5e300,5.0,7]");
}

// The significant digits of a number text and the decimal exponent of the first one, whatever
// the notation: "0.00150" and "1.5e-3" both give ("15", -3).
std::pair<std::string, int> digits_of(std::string_view text) {
  std::string digits;
  int point = 0;  // digits before the decimal point
  bool after_point = false;
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  for (; i < text.size() && text[i] != 'e'; ++i) {
    if (text[i] == '.') {
      after_point = true;
    } else if (digits.empty() && text[i] == '0') {
      if (after_point) --point;
    } else {
      digits += text[i];
      if (!after_point) ++point;
    }
  }
  int exponent = 0;
  if (i < text.size()) exponent = std::stoi(std::string(text.substr(i + 1)));
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return {digits, point - 1 + exponent};
}

// Every bit pattern with equal odds (all exponents, denormals included): the text reads back to
// the same double, has the written form, and holds as many digits as fmt's shortest form (a
// second, independent shortest-digit printer) and the same ones.
TEST(JsonDouble, RandomBitPatternsReadBackExactlyInTheShortestDigits) {
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 50'000; ++i) {
    const double d = std::bit_cast<double>(random());
    if (!std::isfinite(d)) continue;
    const std::string text = dump(Json(d));
    SCOPED_TRACE(text);
    auto back = parse(text);
    ASSERT_TRUE(back && back->is_number_float()) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back->get<double>()), std::bit_cast<std::uint64_t>(d));
    ASSERT_NE(text.find_first_of(".e"), std::string::npos);
    ASSERT_EQ(text.find('+'), std::string::npos);
    if (auto e = text.find('e'); e != std::string::npos) {
      const std::size_t first = text[e + 1] == '-' ? e + 2 : e + 1;
      ASSERT_NE(text[first], '0');
    }
    ASSERT_EQ(digits_of(text), digits_of(fmt::format("{}", d)));
  }
}

}  // namespace
}  // namespace vorda::json
