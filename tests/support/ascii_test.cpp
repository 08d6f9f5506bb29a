// Protocol texts folded, compared and trimmed without the locale.

#include <gtest/gtest.h>

#include <string>

#include "support/ascii.h"

namespace vorda::ascii {
namespace {

TEST(Ascii, FoldsOnlyTheLatinLetters) {
  // 0xC9 and 0xE9 are 'É' and 'é' to a Latin-1 locale; '@' '[' '`' '{' sit 32 apart like letters.
  EXPECT_EQ(to_lower("Content-TYPE \xC9\xE9 @[`{"), "content-type \xC9\xE9 @[`{");
  EXPECT_EQ(to_upper("get \xC9\xE9 @[`{"), "GET \xC9\xE9 @[`{");
  struct Case {
    std::string_view a, b;
    bool equal, prefix;  // a equals b; a starts with b
  } cases[] = {
      {"Authorization", "authorization", true, true},
      {"HTTPS://host", "https://", false, true},
      {"http", "https://", false, false},
      {"\xC9", "\xE9", false, false},
      {"@[", "`{", false, false},
      {"abc", "abcd", false, false},
      {"", "", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(iequals(c.b, c.a), c.equal) << c.b << " / " << c.a;
    EXPECT_EQ(istarts_with(c.a, c.b), c.prefix) << c.a << " / " << c.b;
  }
}

TEST(Ascii, TrimsTheSixBlanksAtBothEndsAndNothingElse) {
  EXPECT_EQ(trim(" \t\n\v\f\r a \t b \r\n"), "a \t b");
  EXPECT_EQ(trim(" \t\r\n"), "");
  // The file separator and the bytes of Latin-1 and UTF-8 no-break spaces stay.
  for (const std::string& kept : {std::string("\x1C"), std::string("\x85"), std::string("\xA0"),
                                  std::string("\xC2\xA0"), std::string(1, '\0')}) {
    const std::string text = kept + "x" + kept;
    EXPECT_EQ(trim(" " + text + "\n"), text);
  }
}

}  // namespace
}  // namespace vorda::ascii
