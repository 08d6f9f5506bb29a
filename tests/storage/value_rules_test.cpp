// The value rules, alone and as the writers apply them.

#include "storage/value_rules.h"

#include <gtest/gtest.h>

#include "storage_fixture.h"

namespace vorda::storage {
namespace {

using json::Json;
using V = std::vector<std::string>;

struct RuleCase {
  Rule rule;
  const char* record;  // the record; the rule reads its key "k"
  SqlValue expected;
};

// Quotes around texts keep the number 7 apart from the text '7', and NULL apart from the text
// 'NULL'. A value that is none of the three kinds makes std::get throw.
std::string show(const SqlValue& v) {
  if (std::holds_alternative<NullValue>(v)) return "NULL";
  if (auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
  return "'" + std::get<std::string>(v) + "'";
}

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.record; }

class ValueRules : public ::testing::TestWithParam<RuleCase> {};

// The last argument holds the defaults, 7 for numbers and "dflt" for texts. An expected 7 or
// "dflt" in the cases below therefore means that the rule turned the record's value down.
TEST_P(ValueRules, GiveTheColumnValueOrTheDefault) {
  const auto& c = GetParam();
  auto record = json::parse(c.record);
  ASSERT_TRUE(record.ok()) << record.error();
  auto got = apply_rule(c.rule, record_key(*record, "k"), {7, "dflt"});
  EXPECT_EQ(show(got), show(c.expected));
}

// The lower limit cannot be written as a plain literal in C++, because 9223372036854775808 is
// already out of range for std::int64_t before the minus sign applies.
const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
const std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The limits themselves are accepted, but one step beyond either gives the default rather than the
// nearest limit. 2.0 and 1e3 are whole numbers in value yet written as floating point, so they are
// turned down too. Keys match by case, an array has no key "k", and the last of two equal keys
// counts.
INSTANTIATE_TEST_SUITE_P(
    Integer, ValueRules,
    ::testing::Values(RuleCase{Rule::Integer, R"({"k":2})", std::int64_t{2}},
                      RuleCase{Rule::Integer, R"({"k":-3})", std::int64_t{-3}},
                      RuleCase{Rule::Integer, R"({"k":9223372036854775807})", kMax},
                      RuleCase{Rule::Integer, R"({"k":-9223372036854775808})", kMin},
                      RuleCase{Rule::Integer, R"({"k":9223372036854775808})", std::int64_t{7}},
                      RuleCase{Rule::Integer, R"({"k":-9223372036854775809})", std::int64_t{7}},
                      RuleCase{Rule::Integer, R"({"k":2.0})", std::int64_t{7}},
                      RuleCase{Rule::Integer, R"({"k":1e3})", std::int64_t{7}},
                      RuleCase{Rule::Integer, R"({"k":"12"})", std::int64_t{7}},
                      RuleCase{Rule::Integer, R"({"k":true})", std::int64_t{7}},
                      RuleCase{Rule::Integer, R"({"k":null})", std::int64_t{7}},
                      RuleCase{Rule::Integer, R"({"K":1})", std::int64_t{7}},
                      RuleCase{Rule::Integer, R"([{"k":1}])", std::int64_t{7}},
                      RuleCase{Rule::Integer, R"({"k":1,"k":4})", std::int64_t{4}}));

// Only the JSON words true and false count as a flag; the numbers 0 and 1 give the default.
INSTANTIATE_TEST_SUITE_P(Flag, ValueRules,
                         ::testing::Values(RuleCase{Rule::Flag, R"({"k":true})", std::int64_t{1}},
                                           RuleCase{Rule::Flag, R"({"k":false})", std::int64_t{0}},
                                           RuleCase{Rule::Flag, R"({"k":0})", std::int64_t{7}},
                                           RuleCase{Rule::Flag, R"({"k":1})", std::int64_t{7}},
                                           RuleCase{Rule::Flag, R"({"k":"true"})",
                                                    std::int64_t{7}}));

INSTANTIATE_TEST_SUITE_P(
    Texts, ValueRules,
    ::testing::Values(RuleCase{Rule::Text, R"({"k":"a\"b\u00e9"})", std::string("a\"b\xc3\xa9")},
                      RuleCase{Rule::Text, R"({"k":7})", std::string("dflt")},
                      RuleCase{Rule::Text, R"({"k":null})", std::string("dflt")},
                      RuleCase{Rule::Text, R"({"k":["x"]})", std::string("dflt")},
                      RuleCase{Rule::OptionalText, R"({"k":"u"})", std::string("u")},
                      RuleCase{Rule::OptionalText, R"({"k":5})", NullValue{}},
                      RuleCase{Rule::OptionalText, R"({})", NullValue{}}));

// The value is written out again without blanks and with keys sorted at each depth, while arrays
// keep their order. Floating-point numbers stay so: 2.0 remains 2.0 and 1E2 becomes 100.0. A
// string keeps its quotes, and a missing key gives the text null.
INSTANTIATE_TEST_SUITE_P(
    JsonText, ValueRules,
    ::testing::Values(RuleCase{Rule::JsonText,
                               R"({"k":{ "b" : 1, "a" : [2.0, 1E2, {"d":0,"c":1}] }})",
                               std::string(R"({"a":[2.0,100.0,{"c":1,"d":0}],"b":1})")},
                      RuleCase{Rule::JsonText, R"({"k":"x"})", std::string(R"("x")")},
                      RuleCase{Rule::JsonText, R"({"k":null})", std::string("null")},
                      RuleCase{Rule::JsonText, R"({})", std::string("null")}));

TEST(ValueRulesThroughWriters, PinColumnsFromTheRecord) {
  testing::StorageFixture f;
  const std::string text =
      R"({"id":"p1","priority":2,"isActive":false,"syncStatus":"synced","lastUpdated":5})";
  auto r = f.write("storage_add_pin", text);
  ASSERT_TRUE(r.ok) << r.text;
  // Adding a pin answers its id as a JSON string, quotes included.
  EXPECT_EQ(r.text, R"("p1")");
  EXPECT_EQ(f.column("SELECT id || '|' || priority || '|' || is_active || '|' || sync_status || "
                     "'|' || last_updated || '|' || data_json FROM user_pins"),
            V{"p1|2|0|synced|5|" + text});
  // The same id is written again with values of the wrong type: 1.5 is no integer, 0 no flag and 7
  // no text. Each column takes its default (0, 1, local-only) instead of keeping what the first
  // write stored.
  ASSERT_TRUE(
      f.write("storage_add_pin", R"({"id":"p1","priority":1.5,"isActive":0,"syncStatus":7})").ok);
  EXPECT_EQ(f.column("SELECT priority || '|' || is_active || '|' || sync_status FROM user_pins"),
            V{"0|1|local-only"});
}

TEST(ValueRulesThroughWriters, MapTileAndCacheColumns) {
  testing::StorageFixture f;
  ASSERT_TRUE(f.write("storage_add_map_tile", R"({"id":"m","bounds":{"b":1,"a":2},"tier":3})").ok);
  ASSERT_TRUE(f.write("storage_add_map_tile", R"({"id":"n","bounds":"x","userId":"u"})").ok);
  // In SQL, joining NULL with || gives NULL, so coalesce is needed to make the empty columns
  // visible. The tier 3 is a number where a text is expected and is stored as NULL; is_active is 1
  // although neither record sets it.
  EXPECT_EQ(f.column("SELECT bounds_json || '|' || coalesce(user_id, 'NULL') || '|' || "
                     "coalesce(tier, 'NULL') || '|' || is_active FROM map_tiles ORDER BY id"),
            (V{R"({"a":2,"b":1}|NULL|NULL|1)", R"("x"|u|NULL|1)"}));
  // The record has neither a query nor a hit count. The two bars side by side in the expected
  // value enclose the empty query, and the count is 0.
  ASSERT_TRUE(f.write("storage_save_geocode_cache", R"({"id":"q","results":[{"z":1,"y":2}]})").ok);
  EXPECT_EQ(
      f.column("SELECT results_json || '|' || query || '|' || hit_count FROM geocoding_cache"),
      V{R"([{"y":2,"z":1}]||0)"});
}

}  // namespace
}  // namespace vorda::storage
