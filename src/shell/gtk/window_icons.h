#pragma once
// The pictures that the windows show as their icon: those of the installed icon theme under the
// application's name, in every size it has, else the built-in one.

#include <string>

typedef struct _GList GList;

namespace vorda::shell::gtk {

// Main thread. A list of GdkPixbuf (the caller frees it with g_list_free_full and
// g_object_unref), smallest first: the theme's icon `name`, or, where the theme has none (a tree
// that is not installed), `fallback`, 16 by 16 RGBA pixels; empty when neither is there.
GList* window_icons(const char* name, const std::string& fallback);

}  // namespace vorda::shell::gtk
