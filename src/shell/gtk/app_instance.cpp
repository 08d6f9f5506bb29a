#include "shell/gtk/app_instance.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <pwd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "support/logging.h"

namespace vorda::shell::gtk {
namespace {

// Tries at the name while its owner is going away (the restart of the program, say).
constexpr int kClaimAttempts = 3;
constexpr gulong kRetryDelayMicroseconds = 100'000;

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// The owner went away between the request for the name and the call to it: the name is free to
// take now.
bool owner_gone(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

// GtkApplication with the launch of this start, taken before GTK emptied the environment.
struct LaunchApplication {
  GtkApplication parent;
  char* startup_id;
  char* activation_token;
};
struct LaunchApplicationClass {
  GtkApplicationClass parent_class;
};

G_DEFINE_TYPE(LaunchApplication, launch_application, GTK_TYPE_APPLICATION)

void launch_application_init(LaunchApplication*) {}

void launch_application_finalize(GObject* object) {
  auto* self = reinterpret_cast<LaunchApplication*>(object);
  g_free(self->startup_id);
  g_free(self->activation_token);
  G_OBJECT_CLASS(launch_application_parent_class)->finalize(object);
}

void add_text(GVariantBuilder* builder, const char* key, const char* value) {
  if (value && *value && g_utf8_validate(value, -1, nullptr))
    g_variant_builder_add(builder, "{sv}", key, g_variant_new_string(value));
}

void launch_application_add_platform_data(GApplication* app, GVariantBuilder* builder) {
  auto* self = reinterpret_cast<LaunchApplication*>(app);
  // GApplication's own, not GtkApplication's: that one adds the startup id from the environment.
  auto* base = static_cast<GApplicationClass*>(g_type_class_peek(G_TYPE_APPLICATION));
  if (base->add_platform_data) base->add_platform_data(app, builder);
  // The running program's GTK hands this id to its display whichever kind it is: on Wayland the
  // launch is known by its activation token.
  const bool has_id = self->startup_id && *self->startup_id;
  add_text(builder, "desktop-startup-id", has_id ? self->startup_id : self->activation_token);
  add_text(builder, "activation-token", self->activation_token);
}

void launch_application_class_init(LaunchApplicationClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = launch_application_finalize;
  G_APPLICATION_CLASS(klass)->add_platform_data = launch_application_add_platform_data;
}

// Cancels a claim that the bus has not settled in time, from a thread of its own: the main thread
// is inside GApplication's blocking calls meanwhile.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds after) : cancellable_(g_cancellable_new()) {
    thread_ = std::thread([this, after] {
      std::unique_lock lock(mutex_);
      if (!done_cv_.wait_for(lock, after, [this] { return done_; }))
        g_cancellable_cancel(cancellable_);
    });
  }
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_one();
    thread_.join();
    g_object_unref(cancellable_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  bool passed() const { return g_cancellable_is_cancelled(cancellable_); }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

Launch launch_from_environment() {
  auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  return {variable("DESKTOP_STARTUP_ID"), variable("XDG_ACTIVATION_TOKEN")};
}

GtkApplication* new_application(const std::string& id, const Launch& launch) {
  auto* app = static_cast<LaunchApplication*>(g_object_new(launch_application_get_type(),
                                                           "application-id", id.c_str(), "flags",
                                                           G_APPLICATION_DEFAULT_FLAGS, nullptr));
  app->startup_id = g_strdup(launch.startup_id.c_str());
  app->activation_token = g_strdup(launch.activation_token.c_str());
  return GTK_APPLICATION(app);
}

std::string instance_bus_name(std::string_view identifier, const std::filesystem::path& config) {
  return fmt::format("{}.Instance_{:016x}", identifier, fnv1a(config.lexically_normal().string()));
}

std::string application_id(std::string_view identifier, const std::filesystem::path& config,
                           const std::filesystem::path& account_home) {
  if (!account_home.empty() &&
      config.lexically_normal() == (account_home / ".config" / identifier).lexically_normal())
    return std::string(identifier);
  return instance_bus_name(identifier, config);
}

std::filesystem::path account_home() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || found->pw_dir[0] != '/')
    return {};
  return found->pw_dir;
}

Claim claim_instance(GApplication* app, bool ask_to_show, std::chrono::milliseconds deadline) {
  Deadline timer(deadline);
  for (int attempt = 1;; ++attempt) {
    GError* error = nullptr;
    if (g_application_register(app, timer.cancellable(), &error)) break;
    if (owner_gone(error) && attempt < kClaimAttempts && !timer.passed()) {
      g_error_free(error);
      g_usleep(kRetryDelayMicroseconds);
      continue;
    }
    if (timer.passed())
      log::get()->warn(
          "the session bus did not answer in time: only the data directory's lock keeps one "
          "instance");
    else
      log::get()->warn(
          "the session bus gave no name ({}): only the data directory's lock keeps one "
          "instance",
          log::printable(error->message));
    g_error_free(error);
    // Unique, GApplication would ask the same bus again. A running program that did not answer
    // still holds the data root: the lock turns this start away, and says so.
    g_application_set_flags(app, G_APPLICATION_NON_UNIQUE);
    return Claim::first;
  }
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  if (!bus) log::get()->info("no session bus: only the data directory's lock keeps one instance");
  if (!g_application_get_is_remote(app)) return Claim::first;
  if (!ask_to_show) {
    log::get()->info("already running: a minimized start shows nothing");
    return Claim::handed_over;
  }
  g_application_activate(app);
  // The call expects no reply: it must have left before this process ends.
  GError* error = nullptr;
  if (!g_dbus_connection_flush_sync(bus, timer.cancellable(), &error)) {
    log::get()->warn("already running, but the request to show it was not sent: {}",
                     log::printable(error->message));
    g_error_free(error);
    return Claim::handed_over;
  }
  log::get()->info("already running: asked to show the main window");
  return Claim::handed_over;
}

}  // namespace vorda::shell::gtk
