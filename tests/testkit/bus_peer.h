#pragma once
// Another program on the session bus, for the suites of the desktop's D-Bus parts: a connection
// of its own, served by a thread of its own, that owns names and serves objects, and calls the
// code under test while the test thread keeps that code's main context running. Header only:
// the suites that use it link GIO through the desktop shell, the rest of the testkit does not.

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vorda::testkit {

class BusPeer {
 public:
  // One method call, on the peer's thread: the reply's value (null for none), or null with
  // `error` set for an error reply.
  using Method =
      std::function<GVariant*(GDBusConnection* bus, const std::string& sender,
                              const std::string& method, GVariant* params, GError** error)>;
  struct Object {
    std::string path;
    std::string xml;  // introspection data of one interface
    Method method;
  };

  BusPeer(std::vector<Object> objects = {}, std::vector<std::string> names = {})
      : objects_(std::move(objects)) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready, names = std::move(names)] {
      context_ = g_main_context_new();
      g_main_context_push_thread_default(context_);
      loop_ = g_main_loop_new(context_, FALSE);
      gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      bus_ = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      g_free(address);
      static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
      for (auto& object : objects_) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(object.xml.c_str(), nullptr);
        g_dbus_connection_register_object(bus_, object.path.c_str(), node->interfaces[0], &vtable,
                                          &object, nullptr, nullptr);
        g_dbus_node_info_unref(node);
      }
      for (const auto& name : names) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", name.c_str(), 4u), nullptr, G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
      }
      ready.set_value();
      g_main_loop_run(loop_);
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(context_);
      g_main_context_unref(context_);
    });
    started.wait();
  }

  ~BusPeer() {
    g_main_loop_quit(loop_);
    thread_.join();
  }

  BusPeer(const BusPeer&) = delete;
  BusPeer& operator=(const BusPeer&) = delete;

  std::string unique_name() const { return g_dbus_connection_get_unique_name(bus_); }

  // Calls `service` from the peer's connection: the reply (or null, with the error's text) once
  // it is answered, while the test thread keeps its main context running meanwhile.
  GVariant* call(const std::string& service, const char* path, const char* interface,
                 const char* method, GVariant* args, std::string* error_text = nullptr) {
    if (args) g_variant_ref_sink(args);
    auto answer = std::async(std::launch::async, [=, this] {
      GError* error = nullptr;
      GVariant* reply =
          g_dbus_connection_call_sync(bus_, service.c_str(), path, interface, method, args, nullptr,
                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      std::string text = error ? error->message : "";
      if (error) g_error_free(error);
      return std::pair{reply, text};
    });
    while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
      g_main_context_iteration(nullptr, FALSE);
    auto [reply, text] = answer.get();
    if (args) g_variant_unref(args);
    if (error_text) *error_text = text;
    return reply;
  }

 private:
  static void on_call(GDBusConnection* bus, const char* sender, const char*, const char*,
                      const char* method, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer object) {
    GError* error = nullptr;
    GVariant* reply = static_cast<Object*>(object)->method(bus, sender, method, params, &error);
    if (error)
      g_dbus_method_invocation_take_error(invocation, error);
    else
      g_dbus_method_invocation_return_value(invocation, reply);
  }

  std::vector<Object> objects_;  // fixed before the thread starts
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
};

// Runs the test thread's main context, where the code under test gets its answers, until `done`
// holds; false when it does not within `limit`.
template <class Done>
bool pump_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vorda::testkit
