/*
 * Checks which SQL type and value a JSON parameter becomes when it is bound through the search
 * command and through the area-study command. Each case is one JSON text with the expected result
 * for both channels. The fixture gives the app a database for each channel, and SQLite itself then
 * reports what it received, so the binding code is judged by its effect.
 */
#include <gtest/gtest.h>

#include "storage/storage_state.h"
#include "testkit/databases.h"
#include "testkit/test_app.h"

namespace vorda::storage {
namespace {

using json::Json;

// Both channels see the same parameter through the command interface; they differ only for
// unsigned integers above the signed range.
struct ParamCase {
  const char* param;       // JSON text of one element of `params`
  const char* search;      // typeof and quote() of the bound value on a search database
  const char* area_study;  // the same on the area-study database
};

// GoogleTest finds this function by argument lookup and prints the JSON text as the parameter in
// its messages.
void PrintTo(const ParamCase& c, std::ostream* os) { *os << c.param; }

class ParamsToSql : public ::testing::TestWithParam<ParamCase> {
 protected:
  void SetUp() override {
    testkit::make_database(t.root() / "s.db", "CREATE TABLE t (x)");
    ASSERT_TRUE(
        t.call("sqlite_search_open", {{"dbName", "s"}, {"localPath", (t.root() / "s.db").string()}})
            .ok);
    // This channel gets no open command here: its database is placed in the state by hand, under
    // its lock, before the app takes over the state.
    auto state = std::make_shared<AreaStudyState>();
    **state->db.lock() = testkit::make_database(t.root() / "vorda_area_study.db", "");
    t.app().states().manage(state);
  }

  // The parameter is spliced into the request as raw text, so spellings such as 1e2 or -0.0 reach
  // the parser unchanged. ?1 is used twice but counts as one parameter. If the command fails, the
  // error text is returned and shows up in the comparison.
  std::string bound(const char* command, const char* param, bool search) {
    std::string args = std::string(R"({"sql":"SELECT typeof(?1) || ' ' || quote(?1) AS v",)") +
                       (search ? R"("dbName":"s",)" : "") + R"("params":[)" + param + "]}";
    auto reply = t.invoke(command, args);
    EXPECT_TRUE(reply.ok) << reply.text;
    return reply.ok ? reply.value[0]["v"].get<std::string>() : reply.text;
  }

  testkit::RootedApp t;
};

TEST_P(ParamsToSql, BindsTheSqlValueOfEachJsonKind) {
  const auto& c = GetParam();
  EXPECT_EQ(bound("sqlite_search_query", c.param, true), c.search) << c.param;
  EXPECT_EQ(bound("area_study_query", c.param, false), c.area_study) << c.param;
}

// The channels part at 2^63. The search side keeps the 64 bits and reads them as signed, so
// 9223372036854775808 becomes -9223372036854775808 and 18446744073709551615 becomes -1; the
// area-study side turns both into reals. Arrays and objects are bound as compact JSON text with
// sorted keys, and 1e2 stays a real although it is a whole number.
INSTANTIATE_TEST_SUITE_P(
    Channels, ParamsToSql,
    ::testing::Values(
        ParamCase{"null", "null NULL", "null NULL"}, ParamCase{"true", "integer 1", "integer 1"},
        ParamCase{"false", "integer 0", "integer 0"}, ParamCase{"42", "integer 42", "integer 42"},
        ParamCase{"-9223372036854775808", "integer -9223372036854775808",
                  "integer -9223372036854775808"},
        ParamCase{"9223372036854775807", "integer 9223372036854775807",
                  "integer 9223372036854775807"},
        ParamCase{"9223372036854775808", "integer -9223372036854775808",
                  "real 9.2233720368547758078e+18"},
        ParamCase{"18446744073709551615", "integer -1", "real 1.84467440737095516156e+19"},
        ParamCase{"1.5", "real 1.5", "real 1.5"}, ParamCase{"1e2", "real 100.0", "real 100.0"},
        ParamCase{"-0.0", "real 0.0", "real 0.0"},
        ParamCase{R"("O'Neil")", "text 'O''Neil'", "text 'O''Neil'"},
        ParamCase{"[1, 2]", "text '[1,2]'", "text '[1,2]'"},
        ParamCase{R"({"b": [true, null], "a": "x"})", R"(text '{"a":"x","b":[true,null]}')",
                  R"(text '{"a":"x","b":[true,null]}')"}));

}  // namespace
}  // namespace vorda::storage
