// The program's name on the session bus: the first start keeps it and shows itself for every
// later start; a later start hands over to whoever holds it.

#include "shell/gtk/single_instance.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <regex>

#include "testkit/bus_peer.h"
#include "testkit/scoped_env.h"
#include "testkit/test_app.h"

namespace vorda::shell::gtk {
namespace {

using testkit::BusPeer;
using testkit::pump_until;
using Outcome = SingleInstance::Outcome;

constexpr const char* kIdentifier = "ruz.irozidavo.zevivir";
constexpr const char* kApplicationXml = R"xml(<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg name="platform_data" type="a{sv}" direction="in"/></method>
  </interface>
</node>)xml";

TEST(InstanceName, OneNamePerConfigurationFolderAsTheBusAllowsIt) {
  const std::string home = instance_bus_name(kIdentifier, "/home/u/.config/ruz.irozidavo.zevivir");
  EXPECT_EQ(instance_bus_name(kIdentifier, "/home/u/.config/./ruz.irozidavo.zevivir"), home);
  EXPECT_EQ(instance_bus_name(kIdentifier, "/home/u//.config/ruz.irozidavo.zevivir"), home);
  for (const char* other : {"/home/v/.config/ruz.irozidavo.zevivir", "/tmp/profile", ""})
    EXPECT_NE(instance_bus_name(kIdentifier, other), home) << other;
  // Elements of letters, digits and underscores, none starting with a digit; at most 255 bytes.
  EXPECT_TRUE(
      std::regex_match(home, std::regex(R"(ruz\.irozidavo\.zevivir\.Instance_[0-9a-f]{16})")))
      << home;
  EXPECT_TRUE(g_dbus_is_name(home.c_str()));
  EXPECT_EQ(instance_object_path(kIdentifier), "/ruz/irozidavo/zevivir");
  EXPECT_TRUE(g_variant_is_object_path(instance_object_path(kIdentifier).c_str()));
}

// What a running program received through Activate.
class RunningProgram {
 public:
  explicit RunningProgram(const std::string& name, BusPeer::Method activate = {})
      : peer_({{instance_object_path(kIdentifier), kApplicationXml,
                activate ? activate
                         : [this](GDBusConnection*, const std::string&, const std::string&,
                                  GVariant* params, GError**) -> GVariant* {
                  gchar* text = g_variant_print(params, FALSE);
                  std::lock_guard l(mutex_);
                  activations_.emplace_back(text);
                  g_free(text);
                  return nullptr;
                }}},
              {name}) {}

  std::vector<std::string> activations() {
    std::lock_guard l(mutex_);
    return activations_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> activations_;
  BusPeer peer_;
};

std::optional<Outcome> claim(SingleInstance& instance) {
  std::optional<Outcome> outcome;
  instance.claim([&](Outcome o) { outcome = o; });
  EXPECT_TRUE(pump_until([&] { return outcome.has_value(); }));
  return outcome;
}

TEST(SingleInstance, TheFirstStartKeepsTheNameAndShowsItselfForEveryLaterStart) {
  const std::string name = instance_bus_name(kIdentifier, "/first");
  std::vector<Activation> asked;
  SingleInstance first(name, instance_object_path(kIdentifier), true, {},
                       [&](const Activation& a) { asked.push_back(a); });
  EXPECT_EQ(claim(first), Outcome::first);

  BusPeer later;
  auto activate = [&](GVariant* platform_data) {
    std::string error;
    GVariant* reply =
        later.call(name, instance_object_path(kIdentifier).c_str(), "org.freedesktop.Application",
                   "Activate", g_variant_new("(@a{sv})", platform_data), &error);
    EXPECT_NE(reply, nullptr) << error;
    if (reply) g_variant_unref(reply);
  };
  activate(g_variant_new_parsed("@a{sv} {'desktop-startup-id': <'launch_TIME42'>}"));
  activate(g_variant_new_parsed("@a{sv} {'activation-token': <'token-7'>}"));
  activate(g_variant_new_parsed("@a{sv} {}"));
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].startup_id, "launch_TIME42");
  EXPECT_EQ(asked[1].activation_token, "token-7");
  EXPECT_EQ(asked[2].startup_id + asked[2].activation_token, "");
}

TEST(SingleInstance, ALaterStartHandsOverAndAsksToBeShownUnlessMinimized) {
  const std::string name = instance_bus_name(kIdentifier, "/later");
  RunningProgram running(name);
  struct Case {
    bool ask_to_show;
    std::vector<std::string> activations;
  };
  const Case cases[] = {
      {false, {}},
      {true, {"({'desktop-startup-id': <'launch_TIME99'>},)"}},
  };
  for (const auto& c : cases) {
    bool shown_here = false;
    SingleInstance later(name, instance_object_path(kIdentifier), c.ask_to_show,
                         {"launch_TIME99", ""}, [&](const Activation&) { shown_here = true; });
    EXPECT_EQ(claim(later), Outcome::handed_over) << c.ask_to_show;
    EXPECT_EQ(running.activations(), c.activations) << c.ask_to_show;
    EXPECT_FALSE(shown_here);
  }
}

TEST(SingleInstance, AStartWhileTheRunningOneEndsTakesTheNameOver) {
  const std::string name = instance_bus_name(kIdentifier, "/ending");
  // It lets the name go as the call arrives, and answers as a program that has gone does.
  RunningProgram ending(name,
                        [&](GDBusConnection* bus, const std::string&, const std::string&, GVariant*,
                            GError** error) -> GVariant* {
                          GVariant* released = g_dbus_connection_call_sync(
                              bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "ReleaseName",
                              g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                              5000, nullptr, nullptr);
                          if (released) g_variant_unref(released);
                          g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, "gone");
                          return nullptr;
                        });
  SingleInstance next(name, instance_object_path(kIdentifier), true, {}, [](const Activation&) {});
  EXPECT_EQ(claim(next), Outcome::first);
}

// Run alone, in a process whose bus address leads nowhere (see CMakeLists.txt).
TEST(WithoutSessionBus, EveryStartGoesOn) {
  SingleInstance alone(instance_bus_name(kIdentifier, "/alone"), instance_object_path(kIdentifier),
                       true, {}, [](const Activation&) {});
  EXPECT_EQ(claim(alone), Outcome::first);
}

// Run alone: the bus address of this process is a socket that takes the connection and then
// says nothing, as a hung bus daemon does.
TEST(HungSessionBus, TheStartGoesOnOnceItsDeadlineHasPassed) {
  testkit::TempDir dir;
  const std::string path = (dir.path() / "bus").string();
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  testkit::ScopedEnv hung("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);

  SingleInstance start(
      instance_bus_name(kIdentifier, "/hung"), instance_object_path(kIdentifier), true, {},
      [](const Activation&) {}, std::chrono::milliseconds(300));
  EXPECT_EQ(claim(start), Outcome::first);
  ::close(listener);
}

}  // namespace
}  // namespace vorda::shell::gtk
