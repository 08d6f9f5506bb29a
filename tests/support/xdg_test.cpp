// The per-user base folders read from the environment.

#include <gtest/gtest.h>

#include "support/xdg.h"
#include "testkit/scoped_env.h"

namespace vorda::xdg {
namespace {

namespace fs = std::filesystem;

// Runs each case against each kind of folder, 20 pairs in all. A variable counts only when it
// holds an absolute path, and the same goes for HOME, whose place the fallback then takes.
TEST(XdgBase, TakesAnAbsoluteVariableElseTheDefaultBelowHome) {
  struct Case {
    const char* what;
    const char* home;
    const char* value;     // of the kind's variable
    const char* expected;  // the value, or the home below which the default stands
    bool value_wins;
  } cases[] = {
      {"absolute value", "/home/u", "/var/x", "/var/x", true},
      {"relative value ignored", "/home/u", "rel/x", "/home/u", false},
      {"empty value", "/home/u", "", "/home/u", false},
      {"relative home", "home/u", "", "/nohome", false},
      {"empty home, value still used", "", "/var/x", "/var/x", true},
  };
  const struct {
    Base kind;
    const char* variable;
    const char* below_home;
  } kinds[] = {
      {Base::Config, "XDG_CONFIG_HOME", ".config"},
      {Base::Data, "XDG_DATA_HOME", ".local/share"},
      {Base::Cache, "XDG_CACHE_HOME", ".cache"},
      {Base::State, "XDG_STATE_HOME", ".local/state"},
  };
  for (const auto& k : kinds) {
    for (const auto& c : cases) {
      testkit::ScopedEnv home("HOME", c.home);
      testkit::ScopedEnv value(k.variable, c.value);
      // With the relative home, expected is /nohome, so the config folder becomes /nohome/.config.
      // A value that wins is used as it is, with nothing appended.
      const fs::path expected =
          c.value_wins ? fs::path(c.expected) : c.expected / fs::path(k.below_home);
      EXPECT_EQ(base(k.kind, "/nohome"), expected) << k.variable << ": " << c.what;
    }
  }
}

// With HOME empty and no fallback given, nothing is left to put in front, so the default stands
// alone as a relative path.
TEST(XdgBase, WithoutAHomeOrFallbackTheFolderIsRelative) {
  testkit::ScopedEnv home("HOME", "");
  testkit::ScopedEnv config("XDG_CONFIG_HOME", "");
  EXPECT_EQ(base(Base::Config), ".config");
  EXPECT_EQ(home_folder(), fs::path());
  EXPECT_EQ(home_folder("/tmp"), "/tmp");
}

}  // namespace
}  // namespace vorda::xdg
