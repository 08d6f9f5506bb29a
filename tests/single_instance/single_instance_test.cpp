// The program's application id on the session bus: the first start keeps it; a later start hands
// over to whoever holds it.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <regex>

#include "shell/gtk/app_instance.h"
#include "testkit/bus_peer.h"
#include "testkit/scoped_env.h"
#include "testkit/test_app.h"

namespace vorda::shell::gtk {
namespace {

using testkit::BusPeer;
using testkit::pump_until;
using Outcome = Claim;

constexpr const char* kIdentifier = "ruz.irozidavo.zevivir";
constexpr const char* kActionsXml = R"xml(<node>
  <interface name="org.gtk.Actions">
    <method name="DescribeAll"><arg type="a{s(bgav)}" name="descriptions" direction="out"/></method>
  </interface>
</node>)xml";
constexpr const char* kApplicationXml = R"xml(<node>
  <interface name="org.gtk.Application">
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
}

TEST(InstanceName, TheAccountsOwnConfigurationHasTheDesktopEntrysName) {
  const std::filesystem::path account = "/home/u";
  struct Case {
    const char* config;
    bool own;
  };
  const Case cases[] = {
      {"/home/u/.config/ruz.irozidavo.zevivir", true},
      {"/home/u//.config/./ruz.irozidavo.zevivir", true},
      {"/home/u/other/ruz.irozidavo.zevivir", false},     // XDG_CONFIG_HOME moved
      {"/tmp/e2e/.config/ruz.irozidavo.zevivir", false},  // HOME moved
  };
  for (const auto& c : cases) {
    const std::string id = application_id(kIdentifier, c.config, account);
    EXPECT_EQ(id, c.own ? kIdentifier : instance_bus_name(kIdentifier, c.config)) << c.config;
    EXPECT_TRUE(g_application_id_is_valid(id.c_str())) << id;
  }
  // An account without a home has no folder of its own.
  EXPECT_EQ(application_id(kIdentifier, "/.config/ruz.irozidavo.zevivir", ""),
            instance_bus_name(kIdentifier, "/.config/ruz.irozidavo.zevivir"));
}

// Where GApplication serves the application with this id.
std::string object_path_of(const std::string& id) {
  std::string path = "/";
  for (char c : id) path += c == '.' ? '/' : c;
  return path;
}

// The program already running, as GApplication serves it to a later start: its actions, and
// the launch data of every activation it received.
class RunningProgram {
 public:
  explicit RunningProgram(const std::string& name, BusPeer::Method describe = {})
      : peer_({{object_path_of(name), kActionsXml,
                describe ? describe
                         : [](GDBusConnection*, const std::string&, const std::string&, GVariant*,
                              GError**) -> GVariant* {
                  return g_variant_new_parsed("(@a{s(bgav)} {},)");
                }},
               {object_path_of(name), kApplicationXml,
                [this](GDBusConnection*, const std::string&, const std::string&, GVariant* params,
                       GError**) -> GVariant* {
                  // The launch's own data: the desktop's startup id and activation token.
                  GVariant* data = g_variant_get_child_value(params, 0);
                  GVariantDict launch;
                  g_variant_dict_init(&launch, nullptr);
                  for (const char* key : {"desktop-startup-id", "activation-token"})
                    if (GVariant* value = g_variant_lookup_value(data, key, nullptr)) {
                      g_variant_dict_insert_value(&launch, key, value);
                      g_variant_unref(value);
                    }
                  g_variant_unref(data);
                  GVariant* recorded =
                      g_variant_ref_sink(g_variant_new("(@a{sv})", g_variant_dict_end(&launch)));
                  gchar* text = g_variant_print(recorded, FALSE);
                  g_variant_unref(recorded);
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

std::optional<Outcome> claim(GApplication* app, bool ask_to_show = true) {
  std::optional<Outcome> outcome = claim_instance(app, ask_to_show);
  g_object_unref(app);
  return outcome;
}

TEST(SingleInstance, ALaterStartHandsOverAndAsksToBeShownUnlessMinimized) {
  // As GTK leaves it once it has opened its display: the launch is what the start read before.
  testkit::ScopedEnv startup_id("DESKTOP_STARTUP_ID", "");
  testkit::ScopedEnv token("XDG_ACTIVATION_TOKEN", "");
  const std::string name = instance_bus_name(kIdentifier, "/later");
  RunningProgram running(name);
  struct Case {
    bool ask_to_show;
    Launch launch;
    std::vector<std::string> activations;
  };
  const Case cases[] = {
      {false, {"launch_TIME99", ""}, {}},
      {true, {"launch_TIME99", ""}, {"({'desktop-startup-id': <'launch_TIME99'>},)"}},
      {true,
       {"", "token-7"},
       {"({'desktop-startup-id': <'token-7'>, 'activation-token': <'token-7'>},)"}},
      {true, {"", ""}, {"({},)"}},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    bool shown_here = false;
    auto* later = G_APPLICATION(new_application(name, c.launch));
    g_signal_connect(later, "activate", G_CALLBACK(+[](GApplication*, gpointer shown) {
                       *static_cast<bool*>(shown) = true;
                     }),
                     &shown_here);
    EXPECT_EQ(claim(later, c.ask_to_show), Outcome::handed_over) << c.ask_to_show;
    // The activation expects no answer: it has left, and arrives on the running one's thread.
    expected.insert(expected.end(), c.activations.begin(), c.activations.end());
    pump_until([&] { return running.activations().size() >= expected.size(); });
    EXPECT_EQ(running.activations(), expected) << c.ask_to_show;
    EXPECT_FALSE(shown_here);
  }
}

TEST(SingleInstance, AStartWhileTheRunningOneEndsTakesTheNameOver) {
  const std::string name = instance_bus_name(kIdentifier, "/ending");
  // It lets the name go as the later start's first call arrives, and answers as a program that
  // has gone does.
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
  EXPECT_EQ(claim(g_application_new(name.c_str(), G_APPLICATION_DEFAULT_FLAGS)), Outcome::first);
}

// Run alone, in a process whose bus address leads nowhere (see CMakeLists.txt).
TEST(WithoutSessionBus, EveryStartGoesOn) {
  const std::string name = instance_bus_name(kIdentifier, "/alone");
  EXPECT_EQ(claim(g_application_new(name.c_str(), G_APPLICATION_DEFAULT_FLAGS)), Outcome::first);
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

  const std::string name = instance_bus_name(kIdentifier, "/hung");
  GApplication* start = g_application_new(name.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  EXPECT_EQ(claim_instance(start, true, std::chrono::milliseconds(300)), Outcome::first);
  // The loop starts without the bus, too.
  GError* error = nullptr;
  EXPECT_TRUE(g_application_register(start, nullptr, &error)) << (error ? error->message : "");
  g_object_unref(start);
  ::close(listener);
}

}  // namespace
}  // namespace vorda::shell::gtk
