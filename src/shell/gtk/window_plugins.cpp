// The windows' and web views' queries, as pages ask them. Sizes and positions are physical
// pixels (logical ones times the scale factor). Main thread, as every plugin operation.

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

#include "shell/gtk/plugins.h"
#include "shell/gtk/shell_gtk.h"
#include "shell/gtk/window_gtk.h"
#include "shell/plugins/plugin_args.h"

namespace vorda::shell::gtk {
namespace {

using plugins::answer;
using plugins::text_arg;
using plugins::value_arg;

json::Json xy(int x, int y) { return {{"x", x}, {"y", y}}; }
json::Json wh(int w, int h) { return {{"width", w}, {"height", h}}; }

json::Json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle area{}, work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  int s = std::max(1, gdk_monitor_get_scale_factor(monitor));
  const char* model = gdk_monitor_get_model(monitor);
  return {
      {"name", model ? json::Json(model) : json::Json()},
      {"position", xy(area.x * s, area.y * s)},
      {"size", wh(area.width * s, area.height * s)},
      {"workArea",
       {{"position", xy(work.x * s, work.y * s)}, {"size", wh(work.width * s, work.height * s)}}},
      {"scaleFactor", s}};
}

GdkDisplay* display() { return gdk_display_get_default(); }

int scale_of(GtkWidget* w) { return std::max(1, gtk_widget_get_scale_factor(w)); }

// The window with its decorations, in physical pixels; all zero while it has no GdkWindow.
GdkRectangle physical_frame(GtkWidget* w) {
  GdkRectangle frame{};
  if (GdkWindow* gdk = gtk_widget_get_window(w)) gdk_window_get_frame_extents(gdk, &frame);
  const int s = scale_of(w);
  return {frame.x * s, frame.y * s, frame.width * s, frame.height * s};
}

// The content area without decorations, in physical pixels: its origin on the screen (zero while
// there is no GdkWindow) and the window's size.
GdkRectangle physical_content(GtkAppWindow& w) {
  GdkRectangle content{};
  if (GdkWindow* gdk = gtk_widget_get_window(w.widget()))
    gdk_window_get_origin(gdk, &content.x, &content.y);
  gtk_window_get_size(GTK_WINDOW(w.widget()), &content.width, &content.height);
  const int s = scale_of(w.widget());
  return {content.x * s, content.y * s, content.width * s, content.height * s};
}

json::Json size_json(const GdkRectangle& r) { return wh(r.width, r.height); }
json::Json position_json(const GdkRectangle& r) { return xy(r.x, r.y); }

GdkWindowState state_of(GtkWidget* w) {
  GdkWindow* gdk = gtk_widget_get_window(w);
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

// A query of one window: the window that `label` names, else the caller's.
using WindowQuery = std::function<json::Json(GtkAppWindow&)>;

bool prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme,
               nullptr);
  bool named_dark = theme && g_strrstr(theme, "dark");
  g_free(theme);
  return dark || named_dark;
}

}  // namespace

Plugin make_window_plugin(GtkShell& shell) {
  Plugin p{"window", {}};
  auto on_window = [&shell](WindowQuery query) -> PluginOperation {
    return [&shell, query = std::move(query)](const Call& call) {
      auto label = text_arg(call, "label", call.window_label);
      auto* window = static_cast<GtkAppWindow*>(shell.window(label));
      if (!window) return call.responder->reject(fmt::format("window {} not found", label));
      answer(call, query(*window));
    };
  };
  auto widget = [](GtkAppWindow& w) { return w.widget(); };
  auto gtk_window = [](GtkAppWindow& w) { return GTK_WINDOW(w.widget()); };

  const std::pair<const char*, WindowQuery> queries[] = {
      {"title",
       [=](GtkAppWindow& w) -> json::Json {
         const char* t = gtk_window_get_title(gtk_window(w));
         return t ? t : "";
       }},
      {"is_visible",
       [=](GtkAppWindow& w) -> json::Json { return gtk_widget_get_visible(widget(w)) != FALSE; }},
      {"is_focused",
       [=](GtkAppWindow& w) -> json::Json { return gtk_window_is_active(gtk_window(w)) != FALSE; }},
      {"is_maximized",
       [=](GtkAppWindow& w) -> json::Json {
         return gtk_window_is_maximized(gtk_window(w)) != FALSE;
       }},
      {"is_minimized",
       [=](GtkAppWindow& w) -> json::Json {
         return (state_of(widget(w)) & GDK_WINDOW_STATE_ICONIFIED) != 0;
       }},
      {"is_fullscreen",
       [=](GtkAppWindow& w) -> json::Json {
         return (state_of(widget(w)) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
       }},
      {"is_always_on_top",
       [=](GtkAppWindow& w) -> json::Json {
         return (state_of(widget(w)) & GDK_WINDOW_STATE_ABOVE) != 0;
       }},
      {"is_decorated",
       [=](GtkAppWindow& w) -> json::Json {
         return gtk_window_get_decorated(gtk_window(w)) != FALSE;
       }},
      {"is_resizable",
       [=](GtkAppWindow& w) -> json::Json {
         return gtk_window_get_resizable(gtk_window(w)) != FALSE;
       }},
      {"is_maximizable",
       [=](GtkAppWindow& w) -> json::Json {
         return gtk_window_get_resizable(gtk_window(w)) != FALSE;
       }},
      {"is_minimizable", [](GtkAppWindow&) -> json::Json { return true; }},
      {"is_closable",
       [=](GtkAppWindow& w) -> json::Json {
         return gtk_window_get_deletable(gtk_window(w)) != FALSE;
       }},
      {"is_enabled",
       [=](GtkAppWindow& w) -> json::Json { return gtk_widget_get_sensitive(widget(w)) != FALSE; }},
      {"scale_factor", [=](GtkAppWindow& w) -> json::Json { return scale_of(widget(w)); }},
      {"inner_size", [=](GtkAppWindow& w) { return size_json(physical_content(w)); }},
      {"outer_size", [=](GtkAppWindow& w) { return size_json(physical_frame(widget(w))); }},
      {"inner_position", [=](GtkAppWindow& w) { return position_json(physical_content(w)); }},
      {"outer_position", [=](GtkAppWindow& w) { return position_json(physical_frame(widget(w))); }},
      {"current_monitor",
       [=](GtkAppWindow& w) -> json::Json {
         GdkWindow* gdk = gtk_widget_get_window(widget(w));
         return gdk ? monitor_json(gdk_display_get_monitor_at_window(display(), gdk)) : nullptr;
       }},
      {"theme", [](GtkAppWindow&) -> json::Json { return prefers_dark() ? "dark" : "light"; }},
      {"internal_toggle_maximize",
       [=](GtkAppWindow& w) -> json::Json {
         if (!gtk_window_get_resizable(gtk_window(w))) return nullptr;
         if (gtk_window_is_maximized(gtk_window(w)))
           gtk_window_unmaximize(gtk_window(w));
         else
           gtk_window_maximize(gtk_window(w));
         return nullptr;
       }},
  };
  for (const auto& [name, query] : queries) p.operations[name] = on_window(query);

  p.operations["get_all_windows"] = [&shell](const Call& call) {
    answer(call, shell.window_labels());
  };
  p.operations["available_monitors"] = [](const Call& call) {
    json::Json out = json::Json::array();
    for (int i = 0, n = gdk_display_get_n_monitors(display()); i < n; ++i)
      out.push_back(monitor_json(gdk_display_get_monitor(display(), i)));
    answer(call, out);
  };
  p.operations["primary_monitor"] = [](const Call& call) {
    GdkMonitor* primary = gdk_display_get_primary_monitor(display());
    if (!primary && gdk_display_get_n_monitors(display()) > 0)
      primary = gdk_display_get_monitor(display(), 0);
    answer(call, monitor_json(primary));
  };
  p.operations["monitor_from_point"] = [](const Call& call) {
    auto x = value_arg(call, "x"), y = value_arg(call, "y");
    if (!x.is_number() || !y.is_number()) return answer(call, nullptr);
    answer(call,
           monitor_json(gdk_display_get_monitor_at_point(display(), x.get<int>(), y.get<int>())));
  };
  p.operations["cursor_position"] = [](const Call& call) {
    GdkSeat* seat = gdk_display_get_default_seat(display());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    answer(call, xy(x, y));
  };
  // Platform-only facts of other systems.
  for (const char* name : {"activity_name", "scene_identifier"})
    p.operations[name] = [](const Call& call) { answer(call, nullptr); };
  return p;
}

Plugin make_webview_plugin(GtkShell& shell) {
  Plugin p{"webview", {}};
  p.operations["get_all_webviews"] = [&shell](const Call& call) {
    json::Json out = json::Json::array();
    // Each window holds one web view of the same label.
    for (const auto& label : shell.window_labels())
      out.push_back({{"label", label}, {"windowLabel", label}});
    answer(call, out);
  };
  auto on_view = [&shell](std::function<json::Json(GtkAppWindow&)> query) -> PluginOperation {
    return [&shell, query = std::move(query)](const Call& call) {
      auto label = text_arg(call, "label", call.window_label);
      auto* window = static_cast<GtkAppWindow*>(shell.window(label));
      if (!window) return call.responder->reject(fmt::format("webview {} not found", label));
      answer(call, query(*window));
    };
  };
  // The view fills its window.
  p.operations["webview_position"] = on_view([](GtkAppWindow&) -> json::Json { return xy(0, 0); });
  p.operations["webview_size"] = on_view([](GtkAppWindow& w) -> json::Json {
    GtkWidget* view = GTK_WIDGET(w.web_view());
    int s = scale_of(view);
    return wh(gtk_widget_get_allocated_width(view) * s, gtk_widget_get_allocated_height(view) * s);
  });
  // The inspector stays off in this build: it would run any script in the own pages.
  p.operations["internal_toggle_devtools"] = [](const Call& call) { answer(call, nullptr); };
  return p;
}

}  // namespace vorda::shell::gtk
