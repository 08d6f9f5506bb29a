/*
 * Checks an address against four schemes, in any letter case, before the desktop's default handler
 * is asked to launch it; a refusal or a failed launch comes back as an error text.
 */
#include "shell/gtk/links.h"

#include <fmt/format.h>
#include <gio/gio.h>

#include <string>

#include "support/ascii.h"

namespace vorda::shell::gtk {

bool openable(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"}) {
    // A bare scheme such as "tel:" is not enough: something must follow it.
    if (url.size() > scheme.size() && ascii::istarts_with(url, scheme)) return true;
  }
  return false;
}

Status open_link(std::string_view url) {
  if (!openable(url)) return err(fmt::format("not allowed to open {}", url));
  const std::string text(url);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return {};
  std::string failure = fmt::format("failed to open {}: {}", url, error->message);
  g_error_free(error);
  return err(std::move(failure));
}

}  // namespace vorda::shell::gtk
