/*
 * Checks how route_result_from_answer turns the engine's JSON text into the program's own result:
 * the trip as received, followed by a summary, a shape and manoeuvres in a fixed form. The first
 * tests pin the errors, the defaults for absent or mistyped members, the order of the fields and
 * the choice between summaries. The last one runs awkward texts through both this reader and
 * route_result_by_reference and demands the same outcome from each.
 */
#include <gtest/gtest.h>

#include "routing/route_answer.h"

namespace vorda::routing {
namespace {

using json::Json;

// For answers that should convert. A failure is recorded with its message but does not stop the
// test, which goes on with a null value.
Json convert(const std::string& text) {
  auto r = route_result_from_answer(text);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? Json::parse(*r) : Json();
}

TEST(RouteAnswer, FailuresNameWhatIsMissing) {
  // `error` is only the beginning of the message, since a parse error goes on with details. The
  // cases follow the order of the checks: a trip of 5 counts as present and fails at its legs, and
  // the summary is missed only once there is a leg.
  struct Case {
    const char* answer;
    const char* error;
  } cases[] = {
      {"[1,", "Failed to parse route JSON: "},
      {"[]", "Missing 'trip' in response"},
      {R"({"route":{}})", "Missing 'trip' in response"},
      {R"({"trip":5})", "Missing 'legs' in trip"},
      {R"({"trip":{"legs":{}}})", "Missing 'legs' in trip"},
      {R"({"trip":{"legs":[]}})", "No route legs found"},
      {R"({"trip":{"legs":[{"shape":"x"}]}})", "Missing summary in response"},
  };
  for (const auto& c : cases) {
    auto r = route_result_from_answer(c.answer);
    ASSERT_FALSE(r.ok()) << c.answer;
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.answer << " -> " << r.error();
  }
}

TEST(RouteAnswer, AbsentAndMistypedMembersTakeTheirDefaults) {
  // Types are taken strictly: has_toll of 1 is not a boolean and becomes false, and a time of "x"
  // becomes 0.0. A whole number is still fine as a length, so 12 gives 12.0.
  const Json r = convert(
      R"({"trip":{"summary":{"length":12,"has_toll":1,"has_ferry":true,"time":"x"},
          "legs":[{"maneuvers":[7,{"type":-1,"begin_shape_index":2.5,"end_shape_index":4294967297,
                                   "street_names":["A",3,"B",null],"instruction":5,
                                   "verbal_post_transition_instruction":"Go"}]}]}})");
  EXPECT_EQ(
      json::dump(r["summary"]),
      R"({"has_ferry":true,"has_highway":false,"has_toll":false,"length_km":12.0,"time_seconds":0.0})");
  EXPECT_EQ(r["shape"], "");
  // The 7 is no manoeuvre, yet it is not dropped: it becomes a record made of defaults, so
  // positions in the list still match the engine's.
  ASSERT_EQ(r["maneuvers"].size(), 2u);
  const Json defaults = Json::parse(
      R"({"instruction":"","street_names":[],"length_km":0.0,"time_seconds":0.0,"maneuver_type":0,
          "begin_shape_index":0,"end_shape_index":0,"verbal_pre_transition":null,"verbal_post_transition":null})");
  EXPECT_EQ(r["maneuvers"][0], defaults);
  const Json& m = r["maneuvers"][1];
  // A negative number does not wrap round, and the fraction 2.5 in the next check is not cut to 2;
  // both become 0.
  EXPECT_EQ(m["maneuver_type"], 0);
  EXPECT_EQ(m["begin_shape_index"], 0);
  EXPECT_EQ(m["end_shape_index"], 1);  // low 32 bits
  // Entries that are not strings are left out, and the rest keep their order.
  EXPECT_EQ(m["street_names"], Json::parse(R"(["A","B"])"));
  EXPECT_EQ(m["instruction"], "");
  // An absent spoken text is null, while a mistyped instruction is an empty string; the two
  // defaults differ.
  EXPECT_TRUE(m["verbal_pre_transition"].is_null());
  EXPECT_EQ(m["verbal_post_transition"], "Go");
}

TEST(RouteAnswer, RecordsKeepFieldOrderAndTheTripSortsItsKeys) {
  // The input gives time before length and lon before lat, so sorted keys in the trip cannot come
  // from copying the text.
  auto r = route_result_from_answer(
      R"({"trip":{"summary":{"time":1.5,"length":2.25},"locations":[{"lon":1,"lat":2}],
          "legs":[{"summary":{"length":9},"shape":"abc","maneuvers":[{"type":1,"instruction":"Go"}]},
                  {"shape":"zzz","maneuvers":[{"type":2},{"type":3}]}]}})");
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string text = *r;
  EXPECT_EQ(
      text.rfind(R"({"trip":{"legs":[{"maneuvers":[{"instruction":"Go","type":1}],"shape":"abc",)",
                 0),
      0u)
      << text;
  // One search covers both rules: keys are sorted inside the trip, while the records after it keep
  // their own order, with length_km before has_toll. The length is the trip's 2.25, not the leg's
  // 9.
  EXPECT_NE(
      text.find(
          R"("locations":[{"lat":2,"lon":1}],"summary":{"length":2.25,"time":1.5}},"summary":{"length_km":2.25,"time_seconds":1.5,"has_toll":false,"has_ferry":false,"has_highway":false},"shape":"abc","maneuvers":[{"instruction":"Go","street_names":[],"length_km":0.0,)"),
      std::string::npos)
      << text;
  // The trip's own summary wins over the first leg's; shape and manoeuvres come from leg one.
  const Json j = Json::parse(text);
  // The trip keeps both legs, but of the three manoeuvres only the first leg's one is passed on.
  EXPECT_EQ(j["trip"]["legs"].size(), 2u);
  EXPECT_EQ(j["maneuvers"].size(), 1u);
}

TEST(RouteAnswer, FallsBackToTheFirstLegsSummary) {
  const Json r = convert(
      R"({"trip":{"legs":[{"summary":{"length":3.5,"has_highway":true}},{"summary":{"length":1}}]}})");
  // The first leg's 3.5, not the second's 1 and not their sum.
  EXPECT_EQ(r["summary"]["length_km"], 3.5);
  EXPECT_EQ(r["summary"]["has_highway"], true);
  EXPECT_EQ(r["maneuvers"], Json::array());
  // A summary that is not an object still counts as present.
  const Json odd = convert(R"({"trip":{"summary":"none","legs":[{}]}})");
  // So it yields the default values, not the "Missing summary in response" error.
  EXPECT_EQ(odd["summary"]["length_km"], 0.0);
}

// The simdjson path must give every answer byte for byte as the reference reader does, or the
// same error; the cases are the texts where the two readers could part.
TEST(RouteAnswer, FastPathMatchesTheReferenceReader) {
  // Shared by many of the cases, so that each also covers escapes, a surrogate pair, a type just
  // above 32 bits (2^32 + 1) and an index of 2^64 - 1. It has no outer braces, which lets a case
  // put other members in front of it.
  const std::string leg =
      R"("legs":[{"shape":"a\"b\u0001c","summary":{"length":1.5,"time":2},)"
      R"("maneuvers":[{"type":4294967297,"length":0.1,"time":3,"instruction":"Turn \u00e9",)"
      R"("street_names":["A","\ud83d\ude00",7],"begin_shape_index":18446744073709551615}]}])";
  // nested(2) gives "[[]]". Inside the two objects around it, a depth of 125 makes 127 levels in
  // all and 126 makes 128.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Among them are repeated keys, a second trip, -0 against -0.0, numbers too large for a double
  // or for 64 bits, lone surrogates, raw control characters, a byte order mark and a text cut
  // short. No expected results are listed, as only agreement counts here.
  const std::string cases[] = {
      R"({"trip":{)" + leg + "}}",
      R"({"trip":{"b":1,"a":2,"b":3,)" + leg +
          R"(},"trip":{"legs":[{"shape":"second"}],"summary":{}}})",
      R"({"trip":{"z":-0,)" + leg + "}}",
      R"({"trip":{"z":-0.0,)" + leg + "}}",
      R"({"trip":{"z":1E400,)" + leg + "}}",
      R"({"trip":{"z":123456789012345678901234567890,)" + leg + "}}",
      R"({"trip":{"z":-9223372036854775808,"y":1e-7,"x":0.30000000000000004,)" + leg + "}}",
      R"({"trip":{"z":"\ud800",)" + leg + "}}",
      R"({"other":"\udfff","trip":{)" + leg + "}}",
      R"({"trip":{"z":")" + std::string("\x7f\t\b\f/") + R"(",)" + leg + "}}",
      "\xEF\xBB\xBF"
      R"({"trip":{)" +
          leg + "}}",
      R"({"trip":{"deep":)" + nested(125) + "," + leg + "}}",
      R"({"trip":{"deep":)" + nested(126) + "," + leg + "}}",
      R"({"trip":{"legs":[{"maneuvers":[{"type":-1},{"type":2.0},{"type":"3"}]}],"summary":[]}})",
      R"({"trip":{"legs":[]}})",
      R"({"trip":{"legs":{}}})",
      R"({"trip":)",
  };
  for (const auto& text : cases) {
    auto fast = route_result_from_answer(text);
    auto reference = route_result_by_reference(text);
    // Has to stop the test on a difference, since the lines below read the value or the error of
    // both results.
    ASSERT_EQ(fast.ok(), reference.ok()) << text;
    if (fast.ok())
      EXPECT_EQ(*fast, *reference) << text;
    else
      EXPECT_EQ(fast.error(), reference.error()) << text;
  }
}

}  // namespace
}  // namespace vorda::routing
