// The fast reader against the reference: whatever it answers is byte for byte what
// dump(parse(text)) gives, and what the reference refuses it declines.

#include "support/json_fast.h"
#include "support/json_arguments.h"
#include "support/json_fast_dom.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace vorda::json {
namespace {

std::string nested(int depth, char open, char close, const std::string& inner) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open == '{' ? std::string("{\"k\":") : std::string(1, open);
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

struct Case {
  std::string text;
  bool fast;  // the fast reader must answer it itself (the common forms)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.text; }

std::vector<Case> cases() {
  return {
      // Objects: key order, repeated keys (the last value stays), escaped and non-ASCII keys.
      {R"({"b":1,"a":2})", true},
      {R"({"a":1,"a":2})", true},
      {R"({"a":{"x":1,"x":[2]},"b":0,"a":3})", true},
      {R"({"a":1,"b":2,"a":3,"b":4,"a":5})", true},
      {"{\"\xC3\xA9\":1,\"z\":2,\"A\":3}", true},
      {R"({"a\n":1,"a":2,"a\u0000":3})", true},
      {R"({"id":"p","tags":["x",{"z":null,"y":true}],"n":false})", true},
      {" \t\r\n[ 1 , {} , [] , \"\" ] \n", true},
      // Strings: every escape, control bytes, surrogate pairs, lone surrogates, invalid UTF-8.
      {R"("\"\\\/\b\f\n\r\t\u0001\u001f\u007f\u00e9\u2028\ud83d\ude00")", true},
      {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\"", true},
      {"\"a\x01"
       "b\"",
       false},
      {std::string("\"a\0b\"", 5), false},
      {R"("\ud800")", false},
      {R"("\udc00")", false},
      {R"("\ud800x")", false},
      {R"("\ud800\u0041")", false},
      {R"({"\udc00":1})", false},
      {"\"\xFF\"", false},
      {"\"\xC3\"", false},
      {"\"\xED\xA0\x80\"", false},
      {"\"\xED\x9F\xBF\xED\x80\x80\"", true},
      {"\"\xED\x9F\xBFx\\udfff\"", false},
      {"{\"\xC0\x80\":1}", false},
      // Numbers: integers at and past the 64-bit edges, zeros, exponents, floats.
      {"[0,-0,-0.0,0.0,0e0,-0e0]", false},
      {"-0", false},
      {"[18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809]",
       false},
      {"[9223372036854775807,9223372036854775808,-9223372036854775807]", true},
      {"123456789012345678901234567890", false},
      {"-123456789012345678901234567890", false},
      {"[1E400,-1E400,1e-400,-1e-400]", false},
      {"1E400", false},
      {"[1.0,1.5,0.1,1e2,1E+2,2.5E-3,1e21,1e-7,3.141592653589793,5e-324,1.7976931348623157e308]",
       true},
      {"[100000000000000000000.0,123456.789e3,0.000001,1e16,12345678901234567.0,-2.5]", true},
      // Nesting up to the reference's limit and past it.
      {nested(127, '[', ']', "1"), true},
      {nested(128, '[', ']', "1"), false},
      {nested(127, '{', '}', "1"), true},
      {nested(128, '{', '}', "1"), false},
      {nested(126, '[', ']', "{\"a\":1}"), true},
      {nested(127, '[', ']', "{\"a\":1}"), false},
      // Texts that are no JSON, or a byte order mark the reference skips.
      {"\xEF\xBB\xBF{\"a\":1}", false},
      {"", false},
      {"   ", false},
      {"{} x", false},
      {"[1,]", false},
      {R"({"a":1,})", false},
      {"01", false},
      {".5", false},
      {"1.", false},
      {"NaN", false},
      {"nul", false},
      {"'a'", false},
      {"[1]]", false},
      {"null", true},
      {"true", true},
      {"\"x\"", true},
  };
}

class FastReaderAgainstReference : public ::testing::TestWithParam<Case> {};

TEST_P(FastReaderAgainstReference, AnswersWhatTheReferenceDumpsOrDeclines) {
  const auto& c = GetParam();
  auto reference = parse(c.text);
  FastReader reader;
  std::string out = "prefix";
  const bool fast = reader.append_normal(c.text, out);
  if (fast) {
    ASSERT_TRUE(reference.ok()) << "the fast reader took a text the reference refuses";
    EXPECT_EQ(out, "prefix" + dump(*reference));
  } else {
    EXPECT_EQ(out, "prefix");
  }
  if (c.fast) {
    EXPECT_TRUE(fast) << "a common form went to the reference";
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, FastReaderAgainstReference, ::testing::ValuesIn(cases()));

// Plain runs are stepped over a word at a time: a byte to escape, or one that only looks near
// it, at every place of the first words is written as the reference writes it.
TEST(FastWriter, EscapesAByteAtAnyPlaceOfALongText) {
  for (std::string_view bytes :
       {"\x01", "\x1f", "\"", "\\", " ", "!", "\x7f", "\xC3\xA9", "\xE2\x80\xA8"})
    for (std::size_t at = 0; at < 20; ++at) {
      std::string s(24, 'a');
      s.insert(at, bytes);
      std::string out;
      fast::append_string(s, out);
      EXPECT_EQ(out, dump(Json(s))) << at;
    }
}

bool same(const MemberView& a, const MemberView& b) {
  return a.kind == b.kind && a.boolean == b.boolean && a.integer == b.integer &&
         a.string == b.string && a.normal == b.normal;
}

TEST(FastReaderRecords, TextsAndMembersMatchTheReference) {
  const std::string text =
      R"([{"id":"a","priority":3,"id":"b","isActive":false,"bounds":{"y":[1.5,-2],"x":0}},)"
      R"({"priority":9223372036854775808,"lastUpdated":-4,"syncStatus":null},)"
      R"({"priority":1.0,"id":7},[1,2],"text",null,)"
      R"({"id":"\u00e9\n","priority":-9223372036854775808,"isActive":true,"bounds":[]}])";
  const std::array<std::string_view, 6> keys = {"id",          "priority", "isActive",
                                                "lastUpdated", "bounds",   "syncStatus"};
  auto reference = parse(text);
  ASSERT_TRUE(reference.ok());
  FastReader reader;
  RecordArray records;
  // Every member with its normal text, then only those asked for: the others leave it empty.
  const std::array<char, 6> all = {1, 1, 1, 1, 1, 1}, some = {0, 1, 0, 0, 1, 0};
  for (std::span<const char> with_normal : {std::span<const char>(), std::span<const char>(some)}) {
    ASSERT_TRUE(reader.read_records(text, keys, records, with_normal));
    ASSERT_EQ(records.size(), reference->size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      const Json& element = (*reference)[i];
      EXPECT_EQ(records.text(i), dump(element));
      for (std::size_t k = 0; k < keys.size(); ++k) {
        const Member reference_member = member(element, keys[k]);
        auto expected = reference_member.view();
        if (!(with_normal.empty() ? all : some)[k]) expected.normal = {};
        EXPECT_TRUE(same(records.member(i, k), expected)) << "element " << i << " key " << keys[k];
      }
    }
  }
}

TEST(FastReaderRecords, DeclinesWhatIsNoArrayOrHoldsAnElementItCannotVouchFor) {
  const std::array<std::string_view, 1> keys = {"id"};
  FastReader reader;
  RecordArray records;
  for (std::string text : {std::string(R"({"id":"a"})"), std::string(R"([{"id":"a"},-0.0])"),
                           std::string(R"([{"id":"a"},{"id":1e400}])"), std::string("[1,"),
                           "[" + nested(127, '[', ']', "1") + "]"})
    EXPECT_FALSE(reader.read_records(text, keys, records)) << text;
  EXPECT_TRUE(reader.read_records("[]", keys, records));
  EXPECT_EQ(records.size(), 0u);
}

// A NUL after the value is trailing text on every path: no reader takes the value before it, and
// the arguments' error is the reference's own.
TEST(FastReaderRecords, ANulAfterTheValueIsRefusedOnEveryPath) {
  using namespace std::string_view_literals;
  const std::array<std::string_view, 1> keys = {"id"};
  FastReader reader;
  RecordArray records;
  for (std::string_view text : {"{}\0"sv, "{\"id\":\"a\"}\0junk"sv, "[{\"id\":\"a\"}] \0"sv,
                                "[{\"id\":\"a\"}]\0[]"sv, "{\"a\":\"x\"}\0\0"sv}) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    const auto reference = parse(text);
    ASSERT_FALSE(reference);
    std::string out;
    EXPECT_FALSE(reader.append_normal(text, out));
    EXPECT_FALSE(reader.read_records(text, keys, records));
    Arguments plain;
    EXPECT_FALSE(read_plain_arguments(text, plain));
    auto arguments = parse_arguments(text);
    ASSERT_FALSE(arguments);
    EXPECT_EQ(arguments.error(), reference.error());
  }
}

// Call arguments: the plain reader gives exactly the reference's object for the forms it takes
// (strings of any content, booleans, null) and leaves everything else to the reference.
TEST(PlainArguments, TakeStringsBooleansAndNullAsTheReferenceReadsThem) {
  const std::pair<std::string, bool> cases[] = {
      {"{}", true},
      {R"( { "recordsJson" : "[{\"id\":\"a\"}]" , "b" : true, "c": null } )", true},
      {R"({"z":"\"\\\/\b\f\n\r\t\u0001\u001f\u00e9\u2028\ud83d\ude00","a":false})", true},
      {"{\"k\":\"\xC3\xA9\xF0\x9F\x98\x80\x7F\"}", true},
      {R"({"nul":"a\u0000b","\u0000":"key with a NUL"})", true},
      {R"({"a":"x","a":"y"})", false},  // a key given twice is the reference's to judge
      {R"({"n":1})", false},
      {R"({"n":-0})", false},
      {R"({"o":{"a":1}})", false},
      {R"({"l":["x"]})", false},
      {R"({"s":"\ud800"})", false},
      {R"({"\udc00":"x"})", false},
      {"{\"s\":\"\xFF\"}", false},
      {"{\"s\":\"a\x01"
       "b\"}",
       false},
      {"\xEF\xBB\xBF{}", false},
      {R"(["not an object"])", false},
      {R"("text")", false},
      {R"({"a":"x"} x)", false},
      {R"({"a":"x",})", false},
      {"", false},
  };
  for (const auto& [text, taken] : cases) {
    SCOPED_TRACE(text);
    Arguments plain;
    ASSERT_EQ(read_plain_arguments(text, plain), taken);
    if (!taken) continue;
    auto reference = parse(text);
    ASSERT_TRUE(reference.ok());
    EXPECT_EQ(plain.object, *reference);
    EXPECT_EQ(dump(plain.object), dump(*reference));
    EXPECT_TRUE(plain.repeated_keys.empty());
    // parse_arguments answers the same object.
    auto through = parse_arguments(text);
    ASSERT_TRUE(through.ok());
    EXPECT_EQ(through->object, *reference);
  }
  // What it declines the reference still reads, its repeated keys remembered.
  auto repeated = parse_arguments(R"({"r":{"id":1,"id":2},"n":5})");
  ASSERT_TRUE(repeated.ok());
  EXPECT_EQ(repeated->object["n"], 5);
  EXPECT_EQ(repeated->repeated_keys.at("/r").count("id"), 1u);
}

}  // namespace
}  // namespace vorda::json
