#include "shell/gtk/app_instance.h"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdint>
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

}  // namespace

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

Claim claim_instance(GApplication* app, bool ask_to_show) {
  for (int attempt = 1;; ++attempt) {
    GError* error = nullptr;
    if (g_application_register(app, nullptr, &error)) break;
    if (owner_gone(error) && attempt < kClaimAttempts) {
      g_error_free(error);
      g_usleep(kRetryDelayMicroseconds);
      continue;
    }
    // A running one that does not answer still holds the data: this start must not open it.
    log::get()->warn("already running, but it did not answer: {}", log::printable(error->message));
    g_error_free(error);
    return Claim::handed_over;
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
  if (!g_dbus_connection_flush_sync(bus, nullptr, &error)) {
    log::get()->warn("already running, but the request to show it was not sent: {}",
                     log::printable(error->message));
    g_error_free(error);
    return Claim::handed_over;
  }
  log::get()->info("already running: asked to show the main window");
  return Claim::handed_over;
}

}  // namespace vorda::shell::gtk
