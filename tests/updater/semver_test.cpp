// Version precedence decides what counts as newer, so an older or equal release never installs.

#include "updater/semver.h"

#include <gtest/gtest.h>

namespace vorda::updater {
namespace {

TEST(Semver, PrecedenceOrder) {
  // Each is lower than the next.
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                           "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                           "1.0.0-rc.1",  "1.0.0",         "1.2.0",
                           "1.10.0",      "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = parse_version(ordered[i]), b = parse_version(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i];
    EXPECT_EQ(compare_versions(*a, *b), std::strong_ordering::less) << ordered[i];
    EXPECT_EQ(compare_versions(*b, *a), std::strong_ordering::greater) << ordered[i];
  }
  EXPECT_EQ(compare_versions(*parse_version("1.4.0+build.7"), *parse_version("1.4.0")),
            std::strong_ordering::equal);
}

TEST(Semver, MalformedVersionsAreRefused) {
  for (const char* text : {"", "1", "1.4", "1.4.0.1", "v1.4.0", "01.4.0", "1.4.0-", "1.4.0-01",
                           "1.4.0-a..b", "1.4.0+", "1.-4.0", " 1.4.0", "1.4.0/../x"})
    EXPECT_FALSE(parse_version(text)) << text;
}

}  // namespace
}  // namespace vorda::updater
