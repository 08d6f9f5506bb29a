#include "shell/gtk/single_instance.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>

#include "support/logging.h"

namespace vorda::shell::gtk {
namespace {

constexpr const char* kApplicationInterface = "org.freedesktop.Application";
constexpr const char* kApplicationXml = R"xml(<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg name="platform_data" type="a{sv}" direction="in"/></method>
  </interface>
</node>)xml";

// The bus answers a call at once; one that takes longer is as good as absent.
constexpr int kBusTimeoutMs = 10000;
// Tries at the name while its owner is going away (the restart of the program, say).
constexpr int kClaimAttempts = 3;
constexpr guint kRetryDelayMs = 100;

// RequestName's flag and answers.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

bool cancelled(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// The owner went away between our request and our call: the name is free to take now.
bool owner_gone(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

GVariant* platform_data(const Activation& launch) {
  GVariantBuilder data;
  g_variant_builder_init(&data, G_VARIANT_TYPE_VARDICT);
  const std::pair<const char*, const std::string&> entries[] = {
      {"desktop-startup-id", launch.startup_id},
      {"activation-token", launch.activation_token},
  };
  for (const auto& [key, value] : entries)
    if (!value.empty())
      g_variant_builder_add(&data, "{sv}", key, g_variant_new_string(value.c_str()));
  return g_variant_builder_end(&data);
}

std::string text_of(GVariant* data, const char* key) {
  const char* value = nullptr;
  return g_variant_lookup(data, key, "&s", &value) ? value : "";
}

}  // namespace

Activation launch_from_environment() {
  auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  return {variable("DESKTOP_STARTUP_ID"), variable("XDG_ACTIVATION_TOKEN")};
}

std::string instance_bus_name(std::string_view identifier, const std::filesystem::path& config) {
  return fmt::format("{}.Instance_{:016x}", identifier, fnv1a(config.lexically_normal().string()));
}

std::string instance_object_path(std::string_view identifier) {
  std::string path = "/";
  for (char c : identifier) path += c == '.' ? '/' : c;
  return path;
}

SingleInstance::SingleInstance(std::string bus_name, std::string object_path, bool ask_to_show,
                               Activation launch,
                               std::function<void(const Activation&)> on_activate,
                               std::chrono::milliseconds deadline)
    : bus_name_(std::move(bus_name)),
      object_path_(std::move(object_path)),
      ask_to_show_(ask_to_show),
      launch_(std::move(launch)),
      on_activate_(std::move(on_activate)),
      deadline_(deadline),
      cancellable_(g_cancellable_new()) {}

SingleInstance::~SingleInstance() {
  // Calls under way end as cancelled and then leave this object alone.
  g_cancellable_cancel(cancellable_);
  if (retry_) g_source_remove(retry_);
  if (timer_) g_source_remove(timer_);
  if (bus_) {
    if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
    g_object_unref(bus_);
  }
  g_object_unref(cancellable_);
}

void SingleInstance::claim(std::function<void(Outcome)> decided) {
  decided_ = std::move(decided);
  // A bus that accepts the connection and then says nothing must not keep the program from
  // starting; the name, if it comes later, is still served.
  timer_ = g_timeout_add(
      static_cast<guint>(deadline_.count()),
      [](gpointer self_ptr) {
        auto* self = static_cast<SingleInstance*>(self_ptr);
        self->timer_ = 0;
        log::get()->warn(
            "the session bus did not answer in time: only the data directory's lock keeps one "
            "instance");
        self->decide(Outcome::first);
        return G_SOURCE_REMOVE;
      },
      this);
  g_bus_get(G_BUS_TYPE_SESSION, cancellable_, on_bus, this);
}

void SingleInstance::decide(Outcome outcome) {
  if (timer_) g_source_remove(std::exchange(timer_, 0));
  if (auto decided = std::exchange(decided_, nullptr)) decided(outcome);
}

void SingleInstance::on_bus(GObject*, GAsyncResult* result, gpointer self_ptr) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    if (!cancelled(error)) {
      log::get()->info("no session bus ({}): only the data directory's lock keeps one instance",
                       log::printable(error->message));
      static_cast<SingleInstance*>(self_ptr)->decide(Outcome::first);
    }
    g_error_free(error);
    return;
  }
  auto* self = static_cast<SingleInstance*>(self_ptr);
  self->bus_ = bus;
  // Served before the name is ours, so that no later start ever finds the name without it.
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kApplicationXml, nullptr);
  static const GDBusInterfaceVTable vtable{on_method, nullptr, nullptr, {}};
  self->registration_ = g_dbus_connection_register_object(
      bus, self->object_path_.c_str(), node->interfaces[0], &vtable, self, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  self->request_name();
}

void SingleInstance::request_name() {
  ++attempts_;
  g_dbus_connection_call(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", bus_name_.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, cancellable_, on_name_reply, this);
}

void SingleInstance::on_name_reply(GObject* bus, GAsyncResult* result, gpointer self_ptr) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply) {
    if (!cancelled(error)) {
      log::get()->warn(
          "the session bus gave no name ({}): only the data directory's lock keeps "
          "one instance",
          log::printable(error->message));
      static_cast<SingleInstance*>(self_ptr)->decide(Outcome::first);
    }
    g_error_free(error);
    return;
  }
  auto* self = static_cast<SingleInstance*>(self_ptr);
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  // Past the deadline this start already runs the program: it never hands over any more.
  if (!self->decided_) return;
  if (answer == kPrimaryOwner || answer == kAlreadyOwner)
    self->decide(Outcome::first);
  else
    self->hand_over();
}

void SingleInstance::hand_over() {
  // A minimized start only makes sure that the running one answers: it shows nothing.
  if (ask_to_show_)
    g_dbus_connection_call(bus_, bus_name_.c_str(), object_path_.c_str(), kApplicationInterface,
                           "Activate", g_variant_new("(@a{sv})", platform_data(launch_)), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, cancellable_, on_handed_over,
                           this);
  else
    g_dbus_connection_call(bus_, bus_name_.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping",
                           nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, cancellable_,
                           on_handed_over, this);
}

void SingleInstance::on_handed_over(GObject* bus, GAsyncResult* result, gpointer self_ptr) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply && cancelled(error)) {
    g_error_free(error);
    return;
  }
  auto* self = static_cast<SingleInstance*>(self_ptr);
  if (reply) {
    g_variant_unref(reply);
    log::get()->info(self->ask_to_show_ ? "already running: asked to show the main window"
                                        : "already running: a minimized start shows nothing");
    self->decide(Outcome::handed_over);
    return;
  }
  if (owner_gone(error) && self->attempts_ < kClaimAttempts) {
    g_error_free(error);
    self->retry_ = g_timeout_add(
        kRetryDelayMs,
        [](gpointer data) {
          auto* instance = static_cast<SingleInstance*>(data);
          instance->retry_ = 0;
          instance->request_name();
          return G_SOURCE_REMOVE;
        },
        self);
    return;
  }
  // A running one that does not answer still holds the data: this start must not open it.
  log::get()->warn("already running, but it did not answer: {}", log::printable(error->message));
  g_error_free(error);
  self->decide(Outcome::handed_over);
}

void SingleInstance::on_method(GDBusConnection*, const char*, const char*, const char*, const char*,
                               GVariant* params, GDBusMethodInvocation* invocation,
                               gpointer self_ptr) {
  // The bus refuses every method that the object does not declare: this is Activate.
  auto* self = static_cast<SingleInstance*>(self_ptr);
  GVariant* data = g_variant_get_child_value(params, 0);
  const Activation activation{text_of(data, "desktop-startup-id"),
                              text_of(data, "activation-token")};
  g_variant_unref(data);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  log::get()->info("a second start asked for the main window");
  if (self->on_activate_) self->on_activate_(activation);
}

}  // namespace vorda::shell::gtk
