#include <gtest/gtest.h>

#include "support/json.h"

namespace vorda::json {
namespace {

TEST(Json, WritesCompactSortedAndReplacesInvalidUtf8) {
  auto value = parse(R"({"b":1,"a":[true,null],"c":"\u00e9"})");
  ASSERT_TRUE(value);
  EXPECT_EQ(dump(*value), R"({"a":[true,null],"b":1,"c":"é"})");
  EXPECT_EQ(dump(Json(std::string("a\xff"
                                  "b"))),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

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
  auto v = parse("{\n  \"a\": tru\n}");
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().find(" at line 2 column"), std::string::npos) << v.error();
}

TEST(Json, ErrorTextsCarryNoLibraryPrefix) {
  const char* cases[] = {"{\"limit\":1e400}", "{\"a\": tru}", "[1,", "\"\\x\""};
  for (const char* text : cases) {
    auto v = parse(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().find("json.exception"), std::string::npos) << v.error();
    EXPECT_EQ(v.error().find("parse error"), std::string::npos) << v.error();
    EXPECT_NE(v.error().find(" at line 1 column"), std::string::npos) << v.error();
  }
  EXPECT_EQ(parse("{\"limit\":1e400}").error(),
            "number overflow parsing '1e400' at line 1 column 14");
}

TEST(Json, RefusesNestingBeyondTheLimit) {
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
  EXPECT_EQ(dump(*parse(R"({"a":1,"a":2})")), R"({"a":2})");
  auto refused = parse(R"({"a":1,"a":2})", {.refuse_duplicate_keys = true});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "duplicate key `a`");
}

TEST(Json, OrderedValuesKeepFieldOrder) {
  OrderedJson o;
  o["z"] = 1;
  o["a"] = 2;
  EXPECT_EQ(dump(o), R"({"z":1,"a":2})");
}

}  // namespace
}  // namespace vorda::json
