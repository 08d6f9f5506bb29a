// The StatusNotifierItem tray against a stand-in watcher on a private session bus.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "shell/gtk/tray_sni.h"
#include "testkit/bus_peer.h"

namespace vorda::shell::gtk {
namespace {

using namespace std::chrono_literals;
using testkit::pump_until;

// The method has no "out" argument, so its reply carries no values.
constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  </interface>
</node>)xml";

// The panel's tray host: owns org.kde.StatusNotifierWatcher and records who registers.
class FakeWatcher {
 public:
  FakeWatcher()
      : peer_({{"/StatusNotifierWatcher", kWatcherXml,
                [this](GDBusConnection*, const std::string& sender, const std::string&,
                       GVariant* params, GError**) -> GVariant* {
                  const char* service = nullptr;
                  // "&s" lends a pointer into params without copying, so the text is copied into
                  // the string below while params is still alive.
                  g_variant_get(params, "(&s)", &service);
                  // The handler runs on the peer's thread while the test polls registered() from
                  // its own.
                  std::lock_guard l(mutex_);
                  registered_.push_back(sender + " " + service);
                  return nullptr;
                }}},
              {"org.kde.StatusNotifierWatcher"}) {}

  std::vector<std::string> registered() {
    std::lock_guard l(mutex_);
    return registered_;
  }

  // Calls the item, as a host does.
  GVariant* call(const char* path, const char* interface, const char* method, GVariant* args,
                 std::string* error_text = nullptr) {
    return peer_.call(target_, path, interface, method, args, error_text);
  }

  // Returns a reference the caller must release, or null when the call failed.
  GVariant* property(const char* path, const char* interface, const char* name) {
    GVariant* reply = call(path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", interface, name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // Get wraps its result in a variant inside a tuple; "(v)" takes out the inner value with a
    // reference of its own, so the reply can be released at once.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  // Has to be set before call or property, which address the item by this bus name.
  void set_target(std::string service) { target_ = std::move(service); }

 private:
  std::mutex mutex_;
  std::vector<std::string> registered_;
  std::string target_;
  testkit::BusPeer peer_;  // last: its thread records into the fields above
};

std::string our_unique_name() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // The name belongs to the connection, so it is copied before the reference is given up.
  std::string name = g_dbus_connection_get_unique_name(bus);
  g_object_unref(bus);
  return name;
}

// 16 by 16 pixels of 4 bytes each, 1024 bytes in RGBA order. The four channel values differ, so a
// wrong byte order shows up in the pixmap check.
std::string pixels() {
  std::string rgba;
  for (int i = 0; i < 256; ++i) rgba += std::string{'\x10', '\x20', '\x30', '\xff'};
  return rgba;
}

SniItem item() { return {"ruz.irozidavo.zevivir", "vorda-doro-tray", "Vorda Doro", pixels()}; }

constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenu = "com.canonical.dbusmenu";

TEST(SniTray, RegistersWithEveryTrayHostThatAppearsLaterOrRestarts) {
  auto tray = make_sni_tray(item());
  ASSERT_NE(tray, nullptr);
  const std::string me = our_unique_name();
  // The watcher records the sender and then the service argument; the tray passes its own unique
  // name as the service, so the two halves are equal.
  const std::vector<std::string> once{me + " " + me};
  // No host yet: the tray waits for one without blocking the loop.
  pump_until([] { return false; }, 200ms);
  {
    // The inner scope ends this host's life, and with it the ownership of the watcher name, before
    // the second one takes the name.
    FakeWatcher host;
    ASSERT_TRUE(pump_until([&] { return !host.registered().empty(); })) << "first host";
    // The condition never holds, so the loop runs for the full 100 ms and a second, unwanted
    // registration would have time to arrive.
    pump_until([] { return false; }, 100ms);
    EXPECT_EQ(host.registered(), once);
  }
  // The host restarts: its name gets a new owner, which learns of the item anew.
  FakeWatcher restarted;
  ASSERT_TRUE(pump_until([&] { return !restarted.registered().empty(); })) << "restarted host";
  // The new host starts with an empty list, so this entry can only come from a fresh registration.
  EXPECT_EQ(restarted.registered(), once);
}

TEST(SniTray, RegistersAndServesItsProperties) {
  FakeWatcher watcher;
  auto tray = make_sni_tray(item());
  ASSERT_NE(tray, nullptr);
  // Made without a call on the bus: the registration goes out once the loop runs.
  EXPECT_TRUE(watcher.registered().empty());
  const std::string me = our_unique_name();
  ASSERT_TRUE(pump_until([&] { return !watcher.registered().empty(); }));
  EXPECT_EQ(watcher.registered(), std::vector<std::string>{me + " " + me});
  watcher.set_target(me);

  tray->set_tooltip("Vorda Doro");
  tray->set_show_menu_on_left_click(false);

  GVariant* v = watcher.property(kSniItemPath, kItem, "ItemIsMenu");
  ASSERT_NE(v, nullptr);
  // ItemIsMenu follows set_show_menu_on_left_click: false tells the host to send Activate on a
  // left click instead of opening the menu.
  EXPECT_FALSE(g_variant_get_boolean(v));
  g_variant_unref(v);

  // The item as the host keeps it and draws it: by the application's id, with the named icon of
  // the desktop's theme, and the pixmap below where the theme has none.
  for (auto [name, value] :
       {std::pair{"Id", "ruz.irozidavo.zevivir"}, std::pair{"IconName", "vorda-doro-tray"}}) {
    v = watcher.property(kSniItemPath, kItem, name);
    ASSERT_NE(v, nullptr) << name;
    EXPECT_STREQ(g_variant_get_string(v, nullptr), value) << name;
    g_variant_unref(v);
  }

  v = watcher.property(kSniItemPath, kItem, "ToolTip");
  ASSERT_NE(v, nullptr);
  const char* title = nullptr;
  // A tooltip is an icon name, its pixmaps, a title and a text, so the title is child 2. The
  // pointer is borrowed from v, which is released only after the comparison.
  g_variant_get_child(v, 2, "&s", &title);
  EXPECT_STREQ(title, "Vorda Doro");
  g_variant_unref(v);

  v = watcher.property(kSniItemPath, kItem, "Menu");
  EXPECT_STREQ(g_variant_get_string(v, nullptr), kSniMenuPath);
  g_variant_unref(v);

  // One 16 by 16 image, ARGB in network byte order.
  v = watcher.property(kSniItemPath, kItem, "IconPixmap");
  ASSERT_EQ(g_variant_n_children(v), 1u);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  // "@ay" hands out the byte array as a variant with its own reference, released separately from
  // v.
  g_variant_get_child(v, 0, "(ii@ay)", &w, &h, &bytes);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 16);
  gsize n = 0;
  auto* data = static_cast<const unsigned char*>(g_variant_get_fixed_array(bytes, &n, 1));
  ASSERT_EQ(n, 1024u);
  // The pixel 10 20 30 ff in RGBA becomes ff 10 20 30 in ARGB: alpha moves to the front, red to
  // index 1 and blue to index 3.
  EXPECT_EQ(data[0], 0xff);
  EXPECT_EQ(data[1], 0x10);
  EXPECT_EQ(data[3], 0x30);
  g_variant_unref(bytes);
  g_variant_unref(v);
}

TEST(SniTray, ActivateAndMenuEventsReachTheHandlers) {
  FakeWatcher watcher;
  auto tray = make_sni_tray(item());
  ASSERT_NE(tray, nullptr);
  // The registration shows that the item is on the bus, so the calls below have something to
  // reach.
  ASSERT_TRUE(pump_until([&] { return !watcher.registered().empty(); }));
  watcher.set_target(our_unique_name());
  std::vector<std::string> icon_events, menu_events;
  tray->on_icon_event([&](const std::string& e) { icon_events.push_back(e); });
  tray->on_menu_event([&](const std::string& id) { menu_events.push_back(id); });
  tray->set_menu({{"tray-show", "Open Vorda Doro"}, {"tray-quit", "Quit Vorda Doro"}});

  GVariant* reply = watcher.call(kSniItemPath, kItem, "Activate", g_variant_new("(ii)", 5, 6));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  g_variant_unref(
      watcher.call(kSniItemPath, kItem, "SecondaryActivate", g_variant_new("(ii)", 0, 0)));
  // Nothing pumps the loop between the calls and this check, so both handlers must have run by the
  // time the replies are back. The coordinates 5 and 6 do not appear in the event.
  EXPECT_EQ(icon_events, (std::vector<std::string>{"click:left:up", "click:middle:up"}));

  // The layout: the root with the two items, labelled in order.
  reply = watcher.call(kSniMenuPath, kMenu, "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(reply, nullptr);
  // The reply is a revision number followed by the root node. A node is an id, its properties and
  // its children, hence child 1 here and child 2 on the next line.
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  ASSERT_EQ(g_variant_n_children(children), 2u);
  std::vector<std::string> labels;
  for (gsize i = 0; i < 2; ++i) {
    // Children come as an array of variants, so each has to be unboxed before its id and
    // properties can be read.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    props = g_variant_get_child_value(child, 1);
    const char* label = nullptr;
    ASSERT_TRUE(g_variant_lookup(props, "label", "&s", &label));
    // The label points into props, so it is copied before props is released.
    labels.emplace_back(std::to_string(id) + " " + label);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  // Ids count from 1 in the order given to set_menu, as 0 is the root.
  EXPECT_EQ(labels, (std::vector<std::string>{"1 Open Vorda Doro", "2 Quit Vorda Doro"}));
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);

  // Sends one menu event with dummy data and a zero timestamp. True means that a reply came, not
  // that a handler ran.
  auto event = [&](int id, const char* kind, std::string* error = nullptr) {
    GVariant* r =
        watcher.call(kSniMenuPath, kMenu, "Event",
                     g_variant_new("(isvu)", id, kind, g_variant_new_int32(0), 0u), error);
    if (r) g_variant_unref(r);
    return r != nullptr;
  };
  EXPECT_TRUE(event(2, "clicked"));
  // A hover on item 1 and a click on the root are both answered without error but reach no
  // handler, which is why four successful events leave two entries below.
  EXPECT_TRUE(event(1, "hovered"));
  EXPECT_TRUE(event(0, "clicked"));
  EXPECT_TRUE(event(1, "clicked"));
  std::string error;
  // An id the menu does not have gets an error reply that names it.
  EXPECT_FALSE(event(7, "clicked", &error));
  EXPECT_NE(error.find("Unknown menu item 7"), std::string::npos) << error;
  // A click reaches its handler once its reply has left.
  ASSERT_TRUE(pump_until([&] { return menu_events.size() >= 2; }));
  // Waiting for two entries would miss a third that comes late, so the loop runs on a little
  // before the list is compared.
  pump_until([] { return false; }, 100ms);
  // The order is that of the clicks, item 2 before item 1, and not that of the menu.
  EXPECT_EQ(menu_events, (std::vector<std::string>{"tray-quit", "tray-show"}));
}

}  // namespace
}  // namespace vorda::shell::gtk
