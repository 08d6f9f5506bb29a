// Doubles written as the JSON module's writer writes them, checked against the writer itself so
// that a change of the library's printing shows here.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>

#include "support/json.h"
#include "support/json_double.h"

namespace vorda::json {
namespace {

std::string ours(double d) {
  std::string out;
  append_double(d, out);
  return out;
}

std::string reference(double d) { return dump(Json(d)); }

TEST(JsonDouble, WritesEdgeValuesAsTheWriterDoes) {
  using limits = std::numeric_limits<double>;
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1e-4, "0.0001"},
      {1e-5, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {1e14, "100000000000000.0"},
      {1e15, "1e+15"},
      {123456789012345.6, "123456789012345.6"},
      {1e16, "1e+16"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {std::numbers::pi, "3.141592653589793"},
      {limits::max(), "1.7976931348623157e+308"},
      {limits::min(), "2.2250738585072014e-308"},
      {limits::denorm_min(), "5e-324"},
      {-limits::denorm_min(), "-5e-324"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ours(c.value), c.text);
    EXPECT_EQ(reference(c.value), c.text) << "the writer changed how it prints " << c.text;
  }
}

TEST(JsonDouble, MatchesTheWriterOverRandomBitPatternsAndDecimals) {
  std::mt19937_64 random(20240611);
  std::uniform_int_distribution<int> cents(-10'000'000, 10'000'000);
  int compared = 0;
  for (int i = 0; i < 200'000; ++i) {
    // Every pattern with equal odds (all exponents), and the short decimals records hold.
    const double d = i % 2 ? std::bit_cast<double>(random()) : cents(random) / 100.0;
    if (!std::isfinite(d)) continue;
    ++compared;
    ASSERT_EQ(ours(d), reference(d)) << std::bit_cast<std::uint64_t>(d);
  }
  EXPECT_GT(compared, 199'000);
}

}  // namespace
}  // namespace vorda::json
