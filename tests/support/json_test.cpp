/*
 * Pins down how JSON text is read and written by comparing exact output bytes and error texts.
 * Valid input goes through parse or parse_ordered and mostly back out through dump; refused input
 * is judged by the text of its error, including line and column. Where a literal expectation would
 * be too narrow, the library's own writer serves as the reference over random input. The tests
 * share no state, so each can run alone and in whatever order.
 */
#include <gtest/gtest.h>

#include <random>
#include <type_traits>

#include "support/json.h"

namespace vorda::json {
namespace {

TEST(Json, WritesCompactSortedAndReplacesInvalidUtf8) {
  auto value = parse(R"({"b":1,"a":[true,null],"c":"\u00e9"})");
  ASSERT_TRUE(value);
  EXPECT_EQ(dump(*value), R"({"a":[true,null],"b":1,"c":"é"})");
  // The literal is split because a hex escape takes all hex digits that follow: "\xffb" would be
  // read as one escape. The lone FF byte must come out as EF BF BD, which is U+FFFD.
  EXPECT_EQ(dump(Json(std::string("a\xff"
                                  "b"))),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

// Apart from doubles, the writer gives every value exactly as the library's own writer does, so
// texts written before (stored records, answers peers read) keep their bytes: strings with every
// kind of ill-formed UTF-8, keys in both orders, integers at their limits, binary values.
TEST(Json, WritesAllButDoublesAsTheLibraryDoes) {
  // An indent of -1 asks for compact text, and false leaves non-ASCII characters unescaped. The
  // handler type is taken from the decayed argument, so the same lambda serves both Json and
  // OrderedJson.
  auto library = [](const auto& value) {
    return value.dump(-1, ' ', false, std::decay_t<decltype(value)>::error_handler_t::replace);
  };
  // A fixed seed gives the same values on each run, so the index printed on failure is enough to
  // find the case again.
  std::mt19937_64 random(7);
  // Bytes drawn mostly from the ones that start, continue or break UTF-8 sequences.
  const std::string pool = std::string("a\"\\/\b\f\n\r\t\x01\x1f\x7f") + std::string(1, '\0') +
                           "\x80\x8f\x90\x9f\xa0\xbf\xc0\xc1\xc2\xdf\xe0\xed\xef\xf0\xf4\xf5\xff";
  for (int i = 0; i < 5'000; ++i) {
    // Lengths run from 0 to 11, so the empty string is drawn too, both as a key and as a value.
    std::string bytes(random() % 12, ' ');
    for (char& c : bytes) c = pool[random() % pool.size()];
    // The least 64-bit integer is written as a subtraction because 9223372036854775808 does not
    // fit a signed literal. The next number, 2^64 - 1, is the greatest unsigned one.
    Json value = {{bytes, bytes},
                  {"n", -9223372036854775807 - 1},
                  {"u", 18446744073709551615u},
                  {"list", {bytes, nullptr, true, false, Json::object(), Json::array()}}};
    ASSERT_EQ(dump(value), library(value)) << i;
    OrderedJson ordered = {{"z", bytes}, {"a", 1}, {bytes, OrderedJson::array({bytes})}};
    ASSERT_EQ(dump(ordered), library(ordered)) << i;
  }
  Json binary = Json::binary({1, 2, 255});
  EXPECT_EQ(dump(binary), library(binary));
  // Same check for a binary value that has a subtype, here with no bytes in it.
  binary = Json::binary({}, 7);
  EXPECT_EQ(dump(binary), library(binary));
}

// The value does not decide the type: 1.0 and 1e2 are whole numbers, yet the point or the exponent
// makes them floats. Only the minus sign keeps -1 from being unsigned.
TEST(Json, TellsIntegersUnsignedAndFloatsApartByTheLiteral) {
  auto v = parse(R"([1, -1, 18446744073709551615, 1.0, 1e2])");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)[0].is_number_unsigned());
  EXPECT_TRUE((*v)[1].is_number_integer());
  EXPECT_TRUE((*v)[2].is_number_unsigned());
  EXPECT_TRUE((*v)[3].is_number_float());
  EXPECT_TRUE((*v)[4].is_number_float());
}

TEST(Json, ParseErrorsCarryLineAndColumn) {
  // The broken literal stands after the first line feed, so a position counted without regard to
  // line feeds would fail here.
  auto v = parse("{\n  \"a\": tru\n}");
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().find(" at line 2 column"), std::string::npos) << v.error();
}

TEST(Json, ErrorTextsCarryNoLibraryPrefix) {
  // Four ways to fail: a number beyond the range of a double, a misspelt literal, text that ends
  // too early and an unknown escape.
  const char* cases[] = {"{\"limit\":1e400}", "{\"a\": tru}", "[1,", "\"\\x\""};
  for (const char* text : cases) {
    auto v = parse(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().find("json.exception"), std::string::npos) << v.error();
    EXPECT_EQ(v.error().find("parse error"), std::string::npos) << v.error();
    EXPECT_NE(v.error().find(" at line 1 column"), std::string::npos) << v.error();
  }
  // Column 14 is the last character of the number: nine characters stand before 1e400, which fills
  // columns 10 to 14.
  EXPECT_EQ(parse("{\"limit\":1e400}").error(),
            "number overflow parsing '1e400' at line 1 column 14");
}

// A NUL byte after a value is trailing text, refused as any other byte there is.
TEST(Json, ANulAfterTheValueIsTrailingText) {
  using namespace std::string_view_literals;
  // The sv suffix takes the length from the literal, so embedded NULs stay part of the text.
  // Columns start at 1 and begin again after a line feed: in the case with two lines, "2] " fills
  // three columns and the NUL is at column 4.
  struct Case {
    std::string_view text, error;
  } cases[] = {
      {"{} x"sv,
       "syntax error while parsing value - invalid literal; last read: '{} x'; expected "
       "end of input at line 1 column 4"},
      {"{}\0"sv,
       "syntax error while parsing value - invalid literal; last read: '{}<U+0000>'; "
       "expected end of input at line 1 column 3"},
      {"{}\0junk"sv,
       "syntax error while parsing value - invalid literal; last read: "
       "'{}<U+0000>'; expected end of input at line 1 column 3"},
      {"{\"id\":\"n1\",\"title\":\"t\"}\0junk"sv,
       "syntax error while parsing value - invalid literal; last read: '\"t\"}<U+0000>'; "
       "expected end of input at line 1 column 24"},
      {"[1,\n2] \0 "sv,
       "syntax error while parsing value - invalid literal; last read: "
       "'2] <U+0000>'; expected end of input at line 2 column 4"},
      // The name of the NUL is the last one in the text read.
      {"\"<U+0001>\"\0"sv,
       "syntax error while parsing value - invalid literal; last read: "
       "'\"<U+0001>\"<U+0000>'; expected end of input at line 1 column 11"},
      {"7\0"sv,
       "syntax error while parsing value - invalid literal; last read: '7<U+0000>'; "
       "expected end of input at line 1 column 2"},
      // Inside a value, or before it, a NUL was refused already.
      {"[1,\0 2]"sv,
       "syntax error while parsing value - unexpected end of input; expected '[', "
       "'{', or a literal at line 1 column 4"},
      {"\"a\0b\""sv,
       "syntax error while parsing value - invalid string: control character "
       "U+0000 (NUL) must be escaped to \\u0000; last read: '\"a<U+0000>' at line "
       "1 column 3"},
      {"\0{}"sv,
       "syntax error while parsing value - unexpected end of input; expected '[', '{', "
       "or a literal at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error(), c.error);
    // Both parsers must refuse with the very same text, so a change to one has to reach the other.
    auto ordered = parse_ordered(c.text);
    ASSERT_FALSE(ordered) << c.text;
    EXPECT_EQ(ordered.error(), c.error);
  }
}

TEST(Json, RefusesNestingBeyondTheLimit) {
  // 127 open arrays are the most that pass. The refusal falls on the 128th opening bracket, hence
  // column 128, before a closing one is read.
  std::string ok(127, '['), deep(128, '[');
  ok += std::string(127, ']');
  deep += std::string(128, ']');
  EXPECT_TRUE(parse(ok));
  auto refused = parse(deep);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("recursion limit exceeded at line 1 column 128"),
            std::string::npos)
      << refused.error();
}

TEST(Json, DuplicateKeysRefusedOnlyWhenAsked) {
  // Without the option the later value wins silently.
  EXPECT_EQ(dump(*parse(R"({"a":1,"a":2})")), R"({"a":2})");
  auto refused = parse(R"({"a":1,"a":2})", {.refuse_duplicate_keys = true});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "duplicate key `a`");
}

TEST(Json, OrderedValuesKeepFieldOrder) {
  // Keys stay in the order of insertion; a Json with the same fields would write "a" first.
  OrderedJson o;
  o["z"] = 1;
  o["a"] = 2;
  EXPECT_EQ(dump(o), R"({"z":1,"a":2})");
}

}  // namespace
}  // namespace vorda::json
