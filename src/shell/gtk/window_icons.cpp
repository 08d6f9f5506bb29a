#include "shell/gtk/window_icons.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

#include "shell/shell_config.h"

namespace vorda::shell::gtk {
namespace {

// X carries a window's icons in one property, written in one request of at most 65,535 words
// where the server has no big requests, and GDK drops every picture after the one that would
// overflow it: 256 by 256 alone does, so the larger sizes of the theme stay out.
constexpr int kLargestIcon = 128;

GList* theme_icons(const char* name) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  std::vector<int> sizes;
  gint* listed = gtk_icon_theme_get_icon_sizes(theme, name);
  for (gint* size = listed; *size; ++size)
    if (*size > 0 && *size <= kLargestIcon) sizes.push_back(*size);
  g_free(listed);
  std::sort(sizes.begin(), sizes.end());
  GList* icons = nullptr;
  for (int size : sizes)
    if (GdkPixbuf* icon =
            gtk_icon_theme_load_icon(theme, name, size, GtkIconLookupFlags(0), nullptr))
      icons = g_list_append(icons, icon);
  return icons;
}

}  // namespace

GList* window_icons(const char* name, const std::string& fallback) {
  if (GList* icons = theme_icons(name)) return icons;
  if (fallback.size() != kIconBytes) return nullptr;
  // Copied: the window keeps its icons for as long as it lives.
  GBytes* pixels = g_bytes_new(fallback.data(), fallback.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, kIconSide,
                                              kIconSide, kIconSide * 4);
  g_bytes_unref(pixels);
  return g_list_append(nullptr, icon);
}

}  // namespace vorda::shell::gtk
