/*
 * Puts a tray icon and its menu on the session bus as two objects and turns the host's calls into
 * handler calls. The constructor starts the connection; on_bus exports both objects and then
 * watches for the tray host, so that each new owner is sent a registration. Hosts pull the state
 * through property reads and menu calls, while set_tooltip and set_menu change it and signal the
 * change. Menu clicks wait until the replies are flushed; icon clicks go straight to their
 * handler. The destructor cancels pending calls, and callbacks that use the tray check for that
 * first.
 */
#include "shell/gtk/tray_sni.h"

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "shell/shell_config.h"
#include "support/logging.h"

namespace vorda::shell::gtk {

namespace {

// Serves twice: as the bus name to watch and as the interface of the registration call.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// A host that does not answer its registration in this time is taken to have refused it.
constexpr int kRegisterTimeoutMs = 5000;

// GDBus checks incoming calls against this description, so on_item_call sees only the methods
// declared here, with arguments of these types. A property added here also needs a branch in
// item_property, or reading it ends in an error.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The argument types here and the format strings in on_menu_call must change together. GetLayout's
// two results, "u" and "(ia{sv}av)", for example, are built there as "(u@(ia{sv}av))".
constexpr const char* kMenuXml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>)xml";

// Holds the state that hosts read. The setters work the same before the bus is there: they store
// the value, the signal is dropped, and the host finds the current value once the item has
// registered.
class SniTray : public Tray {
 public:
  // The pixels are converted once, here, because hosts may read the pixmap many times. The icon
  // has no tooltip and an empty menu until the setters are called.
  explicit SniTray(SniItem item)
      : id_(std::move(item.id)),
        icon_name_(std::move(item.icon_name)),
        title_(std::move(item.title)),
        argb_(to_argb(item.pixels)),
        cancellable_(g_cancellable_new()) {
    // The callback gets a bare pointer to this object, which holds no reference of any kind; the
    // cancellable is what tells on_bus that the object is gone.
    g_bus_get(G_BUS_TYPE_SESSION, cancellable_, on_bus, this);
  }

  ~SniTray() override {
    // Calls still under way end as cancelled and then leave this object alone.
    g_cancellable_cancel(cancellable_);
    // The watch goes first, so that no new owner is reported to a tray that is being taken down.
    // An id of 0 means that the step was never reached, for instance because the bus did not
    // answer in time.
    if (watch_) g_bus_unwatch_name(watch_);
    if (bus_) {
      if (item_registration_) g_dbus_connection_unregister_object(bus_, item_registration_);
      if (menu_registration_) g_dbus_connection_unregister_object(bus_, menu_registration_);
      // Gives back the reference that on_bus received. The connection itself is shared within the
      // process and stays open for its other users.
      g_object_unref(bus_);
    }
    g_object_unref(cancellable_);
  }

  // The text becomes the title too, replacing the one given at construction. Both members are set
  // before the signals go out, because the signals carry no value: hosts answer them by reading
  // the properties again.
  void set_tooltip(const std::string& text) override {
    tooltip_ = text;
    title_ = text;
    emit(kSniItemPath, "org.kde.StatusNotifierItem", "NewToolTip", nullptr);
    emit(kSniItemPath, "org.kde.StatusNotifierItem", "NewTitle", nullptr);
  }

  void set_menu(std::vector<TrayMenuItem> items) override {
    items_ = std::move(items);
    // The revision must change with every new menu, before the signal, so that a host can tell its
    // cached layout is out of date. It starts at 1, so the first menu set is announced as revision
    // 2. The 0 in the signal is the root's id: the whole tree changed.
    ++revision_;
    emit(kSniMenuPath, "com.canonical.dbusmenu", "LayoutUpdated",
         g_variant_new("(ui)", revision_, 0));
  }

  // Hosts read ItemIsMenu: when true they open the menu on the left click instead of calling
  // Activate.
  void set_show_menu_on_left_click(bool show) override { item_is_menu_ = show; }

  void on_menu_event(std::function<void(const std::string&)> handler) override {
    menu_handler_ = std::move(handler);
  }
  void on_icon_event(std::function<void(const std::string&)> handler) override {
    icon_handler_ = std::move(handler);
  }

 private:
  // Moves alpha from the last byte of each pixel to the first. The bytes 10 20 30 255 (red, green,
  // blue, alpha) become 255 10 20 30.
  static std::string to_argb(const std::string& rgba) {
    // Network byte order ARGB32, as the item's pixmaps are read.
    std::string argb(rgba.size(), '\0');
    // The bound leaves out an incomplete last pixel: with 10 bytes the loop handles i = 0 and i =
    // 4 and stops at i = 8, since 8 + 3 is not below 10. The two bytes left over stay zero.
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
      argb[i] = rgba[i + 3];
      argb[i + 1] = rgba[i];
      argb[i + 2] = rgba[i + 1];
      argb[i + 3] = rgba[i + 2];
    }
    return argb;
  }

  // Registers the first interface of the XML at the path, with this object as the callbacks' user
  // data. Needs bus_ to be set. On failure the registration id stays 0, which the destructor takes
  // as nothing to remove.
  bool export_object(const char* xml, const char* path, const GDBusInterfaceVTable* vtable,
                     guint* registration) {
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, &error);
    if (!node) {
      g_error_free(error);
      return false;
    }
    *registration = g_dbus_connection_register_object(bus_, path, node->interfaces[0], vtable, this,
                                                      nullptr, &error);
    // The registration holds its own reference to the interface description, so the parsed node
    // can go at once, whether registering worked or not.
    g_dbus_node_info_unref(node);
    if (!*registration) {
      g_error_free(error);
      return false;
    }
    return true;
  }

  // Takes over args, which arrive as a floating reference: the emit call consumes them, and
  // without a bus they are sunk and released so that they do not leak. Null stands for a signal
  // without arguments.
  void emit(const char* path, const char* interface, const char* signal, GVariant* args) {
    if (!bus_) {
      // Not on the bus yet: a host reads the properties as they are when the item registers.
      if (args) g_variant_unref(g_variant_ref_sink(args));
      return;
    }
    g_dbus_connection_emit_signal(bus_, nullptr, path, interface, signal, args, nullptr);
  }

  // Gives a list with one picture, or an empty list when the pixels do not have exactly the
  // expected size; the host then has only the icon name to go by. An empty list is still a valid
  // value of the property's type.
  GVariant* pixmaps() const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    if (argb_.size() == kIconBytes) {
      GVariant* bytes =
          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb_.data(), argb_.size(), 1);
      g_variant_builder_add(&list, "(ii@ay)", kIconSide, kIconSide, bytes);
    }
    return g_variant_builder_end(&list);
  }

  // Each value is returned as a floating reference for the caller to take over. A null result
  // means an unknown name, which on_item_property turns into a D-Bus error.
  GVariant* item_property(const char* name) const {
    std::string_view n(name);
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(id_.c_str());
    if (n == "Title") return g_variant_new_string(title_.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconPixmap") return pixmaps();
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap")
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    // Hosts draw the named icon from their theme, in the size they need, and the pixmap where
    // the theme has none.
    if (n == "IconName") return g_variant_new_string(icon_name_.c_str());
    if (n == "OverlayIconName" || n == "AttentionIconName") return g_variant_new_string("");
    // The four fields are icon name, pictures, title and text. The tooltip goes into the title
    // field, and the text below it stays empty.
    if (n == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", pixmaps(), tooltip_.c_str(), "");
    if (n == "ItemIsMenu") return g_variant_new_boolean(item_is_menu_);
    if (n == "Menu") return g_variant_new_object_path(kSniMenuPath);
    return nullptr;
  }

  // Menu ids: 0 is the root, item i has the id i + 1.
  GVariant* menu_item_properties(int id) const {
    // The id must have passed known_menu_id: it is used as an index without a further check. With
    // two items, id 2 reads items_[1], and id 3 would read past the end.
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else {
      const auto& item = items_[static_cast<std::size_t>(id - 1)];
      g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(item.text.c_str()));
      g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(true));
      g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(true));
    }
    return g_variant_builder_end(&props);
  }

  // The upper bound is inclusive because ids are shifted by one for the root: with two items, 0, 1
  // and 2 are known. An empty menu still has its root.
  bool known_menu_id(int id) const { return id >= 0 && id <= static_cast<int>(items_.size()); }

  // Builds the node and, for the root, its children by calling itself. The menu is flat, so an
  // item's list of children is empty at every depth.
  GVariant* menu_layout(int id, int depth) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // Depth 0 asks for the node alone, and a negative depth means no limit. Testing for "not 0"
    // covers both: depth 1 gives the root with its items, and so does -1, whose items are built
    // with -2.
    if (id == 0 && depth != 0) {
      for (std::size_t i = 0; i < items_.size(); ++i)
        g_variant_builder_add(&children, "v", menu_layout(static_cast<int>(i) + 1, depth - 1));
    }
    return g_variant_new("(i@a{sv}@av)", id, menu_item_properties(id),
                         g_variant_builder_end(&children));
  }

  // The session bus is there: the item and its menu go on it, and the item registers with every
  // tray host that owns the watcher's name, now or later (a panel that starts after the program,
  // or restarts).
  static void on_bus(GObject*, GAsyncResult* result, gpointer self_ptr) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (!bus) {
      const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      if (!cancelled) log::get()->info("tray: no session bus: {}", log::printable(error->message));
      g_error_free(error);
      return;
    }
    // The pointer is used only from here on. After a cancelled call the tray is already destroyed,
    // and that case has returned above.
    auto* self = static_cast<SniTray*>(self_ptr);
    self->bus_ = bus;
    if (!self->export_object(kItemXml, kSniItemPath, &item_vtable, &self->item_registration_) ||
        !self->export_object(kMenuXml, kSniMenuPath, &menu_vtable, &self->menu_registration_))
      return;
    // Watching comes last because a host may read the item as soon as it hears of it, so both
    // objects must be in place. A name that already has an owner is reported too, which covers a
    // host that was running before the program.
    self->watch_ =
        g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       on_watcher_appeared, on_watcher_vanished, self, nullptr);
  }

  static void on_watcher_appeared(GDBusConnection* bus, const char*, const char* owner,
                                  gpointer self_ptr) {
    // The call goes to the owner just reported and not to the well-known name, so it cannot end up
    // with a later owner; that one gets its own registration. The argument is this connection's
    // bus name, under which the host looks for the item at its customary path.
    auto* self = static_cast<SniTray*>(self_ptr);
    g_dbus_connection_call(bus, owner, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", g_dbus_connection_get_unique_name(bus)), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kRegisterTimeoutMs, self->cancellable_,
                           on_registered, nullptr);
  }

  // Also runs at the start when nobody owns the name yet, which is an ordinary state on a desktop
  // without a tray. Hence no more than a debug message.
  static void on_watcher_vanished(GDBusConnection*, const char*, gpointer) {
    log::get()->debug("tray: no tray host on the bus; the item registers when one appears");
  }

  // Gets no pointer to the tray, as it only logs the outcome. A refusal is not retried; the next
  // registration comes with the next owner of the watcher's name.
  static void on_registered(GObject* bus, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (reply) {
      g_variant_unref(reply);
      log::get()->debug("tray: item registered with the tray host");
      return;
    }
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
      log::get()->warn("tray: the tray host refused the item: {}", log::printable(error->message));
    g_error_free(error);
  }

  // Menu clicks are handled once their replies have left, since the quit item ends the process
  // at once and the host would wait for an answer that never comes. The loop goes on meanwhile.
  struct PendingClicks {
    SniTray* tray;
    std::vector<std::pair<int, std::string>> clicks;
  };

  // Expects the replies to be queued on the connection already, since the flush covers only what
  // was queued before it. The clicks are moved to the heap, because the caller's frame is gone
  // when the flush ends.
  void deliver_after_flush(std::vector<std::pair<int, std::string>> clicks) {
    if (clicks.empty()) return;
    g_dbus_connection_flush(bus_, cancellable_, on_flushed,
                            new PendingClicks{this, std::move(clicks)});
  }

  static void on_flushed(GObject* bus, GAsyncResult* result, gpointer data) {
    // Owning the record from the first line on frees it on every way out, the cancelled one
    // included.
    std::unique_ptr<PendingClicks> pending(static_cast<PendingClicks*>(data));
    GError* error = nullptr;
    // Only cancellation drops the clicks. After another failure, such as a closed connection, the
    // tray still exists and the user's click still counts, so it is delivered.
    if (!g_dbus_connection_flush_finish(G_DBUS_CONNECTION(bus), result, &error)) {
      const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      g_error_free(error);
      if (cancelled) return;  // the tray is gone
    }
    for (const auto& [id, event] : pending->clicks)
      pending->tray->deliver_menu_event(id, event.c_str());
  }

  void deliver_menu_event(int id, const char* event_id) {
    // The id is checked again although on_menu_call did so: the menu may have been replaced by a
    // shorter one while the flush was under way. The root has no item behind it, so 0 is left out
    // as well, and so are events such as hovering.
    if (std::string_view(event_id) != "clicked" || id <= 0 || !known_menu_id(id)) return;
    // Copied: the handler may replace the menu.
    std::string item_id = items_[static_cast<std::size_t>(id - 1)].id;
    if (menu_handler_) menu_handler_(item_id);
  }

  // An event that arrives before a handler is set is dropped, as are menu clicks in the same case.
  void deliver_icon_event(const std::string& event) {
    if (icon_handler_) icon_handler_(event);
  }

  static void on_item_call(GDBusConnection*, const char*, const char*, const char*,
                           const char* method, GVariant*, GDBusMethodInvocation* invocation,
                           gpointer self_ptr) {
    auto* self = static_cast<SniTray*>(self_ptr);
    std::string_view m(method);
    // None of the item's methods returns a value, so one empty reply serves them all. Scroll is
    // answered too but leads to no event.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Activate is the primary (left) click, delivered as a completed press and release.
    if (m == "Activate")
      self->deliver_icon_event(std::string(kTrayLeftClickUp));
    else if (m == "SecondaryActivate")
      self->deliver_icon_event("click:middle:up");
    else if (m == "ContextMenu")
      self->deliver_icon_event("click:right:up");
  }

  static GVariant* on_item_property(GDBusConnection*, const char*, const char*, const char*,
                                    const char* name, GError** error, gpointer self_ptr) {
    GVariant* value = static_cast<SniTray*>(self_ptr)->item_property(name);
    if (!value)
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    return value;
  }

  // Each branch must answer the invocation exactly once, whether with a value or an error; a host
  // would otherwise wait until its call times out. The values read with "&s" are borrowed from the
  // parameters and must be copied if they are needed later.
  static void on_menu_call(GDBusConnection*, const char*, const char*, const char*,
                           const char* method, GVariant* params, GDBusMethodInvocation* invocation,
                           gpointer self_ptr) {
    auto* self = static_cast<SniTray*>(self_ptr);
    std::string_view m(method);
    if (m == "GetLayout") {
      gint32 parent = 0, depth = -1;
      g_variant_get(params, "(ii^a&s)", &parent, &depth, nullptr);
      // A parent other than the root is allowed and gives that single item. The list of wanted
      // properties is skipped, since a node carries at most three.
      if (!self->known_menu_id(parent)) return unknown_id(invocation, parent);
      g_dbus_method_invocation_return_value(
          invocation,
          g_variant_new("(u@(ia{sv}av))", self->revision_, self->menu_layout(parent, depth)));
    } else if (m == "GetGroupProperties") {
      GVariantIter* ids = nullptr;
      g_variant_get(params, "(ai^a&s)", &ids, nullptr);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      std::vector<int> wanted;
      gint32 id;
      while (g_variant_iter_next(ids, "i", &id)) wanted.push_back(id);
      g_variant_iter_free(ids);
      // An empty request stands for the whole menu: with two items it becomes 0, 1, 2, the root
      // included. Unknown ids in a request that names some are left out of the reply without an
      // error.
      if (wanted.empty())
        for (int i = 0; i <= static_cast<int>(self->items_.size()); ++i) wanted.push_back(i);
      for (int i : wanted)
        if (self->known_menu_id(i))
          g_variant_builder_add(&out, "(i@a{sv})", i, self->menu_item_properties(i));
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    } else if (m == "GetProperty") {
      gint32 id = 0;
      const char* name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      if (!self->known_menu_id(id)) return unknown_id(invocation, id);
      GVariant* props = self->menu_item_properties(id);
      GVariant* value = g_variant_lookup_value(props, name, nullptr);
      // The dictionary is floating and nobody else takes it, so it is sunk and released here. The
      // value found has its own reference and outlives it.
      g_variant_unref(g_variant_ref_sink(props));
      // Properties differ between root and items: "label" exists for id 1 but not for id 0, which
      // has only "children-display". Asking for one that the node lacks ends here.
      if (!value) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "No property %s", name);
        return;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      g_variant_unref(value);
    } else if (m == "Event") {
      gint32 id = 0;
      const char* event_id = nullptr;
      g_variant_get(params, "(i&svu)", &id, &event_id, nullptr, nullptr);
      if (!self->known_menu_id(id)) return unknown_id(invocation, id);
      // The name is copied because it belongs to the call's parameters, while the event is
      // delivered only after the flush.
      std::string event(event_id);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      self->deliver_after_flush({{id, std::move(event)}});
    } else if (m == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(params, "(a(isvu))", &events);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      std::vector<std::pair<int, std::string>> clicked;
      gint32 id;
      const char* event_id;
      GVariant* data;
      guint32 timestamp;
      // Each round hands out a new reference to the event's data, which is not used and must be
      // released each time. The event name is only borrowed; emplace_back below copies it into a
      // string.
      while (g_variant_iter_next(events, "(i&svu)", &id, &event_id, &data, &timestamp)) {
        g_variant_unref(data);
        // Known and unknown ids are sorted apart, so one stale id does not lose the rest. With two
        // items, events for 1 and 7 deliver the first and report 7 back in the error list.
        if (self->known_menu_id(id))
          clicked.emplace_back(id, event_id);
        else
          g_variant_builder_add(&errors, "i", id);
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(@ai)", g_variant_builder_end(&errors)));
      self->deliver_after_flush(std::move(clicked));
    } else if (m == "AboutToShow") {
      // No update is needed on opening, because set_menu already announces every change with
      // LayoutUpdated.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
      g_dbus_method_invocation_return_value(
          invocation,
          g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
      // GDBus itself turns away methods that the XML does not declare, so this answers one that is
      // declared there but has no branch above.
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                            "Unknown method %s", method);
    }
  }

  // Returns nothing, like on_menu_call, so that a branch there can answer and leave in a single
  // return statement.
  static void unknown_id(GDBusMethodInvocation* invocation, int id) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "Unknown menu item %d", id);
  }

  // These values are the same for every tray, so the user data is not needed.
  static GVariant* on_menu_property(GDBusConnection*, const char*, const char*, const char*,
                                    const char* name, GError** error, gpointer) {
    std::string_view n(name);
    if (n == "Version") return g_variant_new_uint32(3);
    if (n == "TextDirection") return g_variant_new_string("ltr");
    if (n == "Status") return g_variant_new_string("normal");
    if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    return nullptr;
  }

  // The empty third entry is the setter: every property in both descriptions is read-only.
  static constexpr GDBusInterfaceVTable item_vtable{on_item_call, on_item_property, nullptr, {}};
  static constexpr GDBusInterfaceVTable menu_vtable{on_menu_call, on_menu_property, nullptr, {}};

  std::string id_;
  std::string icon_name_;
  std::string title_;
  std::string tooltip_;
  std::string argb_;
  // An item's position decides its id on the bus, so ids hold only until the next set_menu.
  std::vector<TrayMenuItem> items_;
  guint32 revision_ = 1;
  // Until told otherwise, hosts open the menu on a left click, and the icon handler may then see
  // no left click at all.
  bool item_is_menu_ = true;
  GCancellable* cancellable_;
  GDBusConnection* bus_ = nullptr;  // once the session bus is there
  guint watch_ = 0;                 // of the watcher's name
  guint item_registration_ = 0;
  guint menu_registration_ = 0;
  std::function<void(const std::string&)> menu_handler_;
  std::function<void(const std::string&)> icon_handler_;
};

}  // namespace

std::unique_ptr<Tray> make_sni_tray(SniItem item) {
  return std::make_unique<SniTray>(std::move(item));
}

}  // namespace vorda::shell::gtk
