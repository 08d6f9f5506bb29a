// The windows' and web views' queries, as pages ask them. Sizes and positions are physical
// pixels (logical ones times the scale factor). Main thread: they touch GTK.

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

#include "shell/gtk/plugins.h"
#include "shell/gtk/shell_gtk.h"
#include "shell/gtk/window_gtk.h"
#include "shell/plugins/plugin_call.h"

namespace vorda::shell::gtk {
namespace {

using plugins::OperationCall;
using plugins::OperationRow;
using plugins::Reply;
using plugins::reply;
using plugins::reply_null;

// These two fix the key names that every position and size in the answers uses.
json::Json xy(int x, int y) { return {{"x", x}, {"y", y}}; }
json::Json wh(int w, int h) { return {{"width", w}, {"height", h}}; }

json::Json monitor_json(GdkMonitor* monitor) {
  // GDK may have no monitor to give; the page then gets null instead of an object.
  if (!monitor) return nullptr;
  GdkRectangle area{}, work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  // GDK gives the geometry and work area in logical pixels, so each number is multiplied by this.
  // A monitor at x 1920 with scale 2 is reported at 3840.
  int s = std::max(1, gdk_monitor_get_scale_factor(monitor));
  const char* model = gdk_monitor_get_model(monitor);
  // A monitor without a model name still has the "name" key, with null as its value.
  return {
      {"name", model ? json::Json(model) : json::Json()},
      {"position", xy(area.x * s, area.y * s)},
      {"size", wh(area.width * s, area.height * s)},
      {"workArea",
       {{"position", xy(work.x * s, work.y * s)}, {"size", wh(work.width * s, work.height * s)}}},
      {"scaleFactor", s}};
}

GdkDisplay* display() { return gdk_display_get_default(); }

// Never below 1, so a multiplied size cannot collapse to zero because of the scale.
int scale_of(GtkWidget* w) { return std::max(1, gtk_widget_get_scale_factor(w)); }

// The window with its decorations, in physical pixels; all zero while it has no GdkWindow.
GdkRectangle physical_frame(GtkWidget* w) {
  // The struct starts at zero, so a window that is not realised yet passes through the
  // multiplication as zeros. A frame of 800 by 630 at scale 2 becomes 1600 by 1260.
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
  // GTK knows the size without a GdkWindow, so an unrealised window reports a size but the origin
  // 0, 0.
  gtk_window_get_size(GTK_WINDOW(w.widget()), &content.width, &content.height);
  const int s = scale_of(w.widget());
  return {content.x * s, content.y * s, content.width * s, content.height * s};
}

json::Json size_json(const GdkRectangle& r) { return wh(r.width, r.height); }
json::Json position_json(const GdkRectangle& r) { return xy(r.x, r.y); }

// GTK 3 has no getters for some of these states, so they are read from the GdkWindow's bits.
// Without a GdkWindow no bit is set, and the queries that test one answer false.
GdkWindowState state_of(GtkWidget* w) {
  GdkWindow* gdk = gtk_widget_get_window(w);
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

GtkWindow* gtk_window(GtkAppWindow& w) { return GTK_WINDOW(w.widget()); }

// The window that the call's `label` names, else the caller's.
GtkAppWindow* window_of(GtkShell& shell, const OperationCall& c) {
  // A page that gives no label asks about its own window. An unknown label gives null, which the
  // cast keeps and query() turns into an error.
  return static_cast<GtkAppWindow*>(shell.window(c.args.text_or("label", c.call.window_label)));
}

using WindowQuery = json::Json (*)(GtkAppWindow& w);

// `what` names the window or its web view in the refusal.
Result<Reply> query(GtkShell& shell, const OperationCall& c, WindowQuery query, const char* what) {
  // The common path of the queries on one window: find it, refuse when it is missing, else wrap
  // the JSON that the query returns. The refusal repeats the label that was looked up, the
  // caller's own when none was given.
  auto* window = window_of(shell, c);
  if (!window)
    return err(fmt::format("{} {} not found", what, c.args.text_or("label", c.call.window_label)));
  return reply(query(*window));
}

// The query is a template argument, so each one yields a plain function with the signature that
// the table rows need, and no per-query wrapper has to be written.
template <WindowQuery kQuery>
Result<Reply> on_window(GtkShell& shell, OperationCall& c) {
  return query(shell, c, kQuery, "window");
}

// Either the setting that prefers dark variants or a theme name containing "dark" is enough.
// Without default settings, as when there is no display, the answer is light.
bool prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean dark = FALSE;
  gchar* theme = nullptr;
  // g_object_get hands over a copy of the theme name, which is why it is freed below. The closing
  // nullptr ends the list of properties.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme,
               nullptr);
  // The search is case-sensitive: "Adwaita-dark" matches, a name with "Dark" does not. The result
  // is taken before the string is freed.
  bool named_dark = theme && g_strrstr(theme, "dark");
  g_free(theme);
  return dark || named_dark;
}

json::Json title(GtkAppWindow& w) {
  // GTK returns null for a window without a title; the page gets an empty string, so the answer is
  // text in both cases.
  const char* t = gtk_window_get_title(gtk_window(w));
  return t ? t : "";
}
// The flag of the widget, not what can be seen: a minimised window still counts as visible.
json::Json is_visible(GtkAppWindow& w) { return gtk_widget_get_visible(w.widget()) != FALSE; }
json::Json is_focused(GtkAppWindow& w) { return gtk_window_is_active(gtk_window(w)) != FALSE; }
json::Json is_maximized(GtkAppWindow& w) { return gtk_window_is_maximized(gtk_window(w)) != FALSE; }
// Tests the bit that GDK keeps for an iconified window; a window not realised yet counts as not
// minimised.
json::Json is_minimized(GtkAppWindow& w) {
  return (state_of(w.widget()) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}
json::Json is_fullscreen(GtkAppWindow& w) {
  return (state_of(w.widget()) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}
json::Json is_always_on_top(GtkAppWindow& w) {
  return (state_of(w.widget()) & GDK_WINDOW_STATE_ABOVE) != 0;
}
json::Json is_decorated(GtkAppWindow& w) {
  return gtk_window_get_decorated(gtk_window(w)) != FALSE;
}
// A window that can be resized can be maximised.
json::Json is_resizable(GtkAppWindow& w) {
  return gtk_window_get_resizable(gtk_window(w)) != FALSE;
}
// A fixed answer, the same for every window; the window must still exist, since query() looks it
// up first.
json::Json is_minimizable(GtkAppWindow&) { return true; }
json::Json is_closable(GtkAppWindow& w) { return gtk_window_get_deletable(gtk_window(w)) != FALSE; }
json::Json is_enabled(GtkAppWindow& w) { return gtk_widget_get_sensitive(w.widget()) != FALSE; }
json::Json scale_factor(GtkAppWindow& w) { return scale_of(w.widget()); }
// The inner pair leaves the decorations out and the outer pair counts them in. Each is cut from
// one rectangle, so size and position of a pair share the same scaling.
json::Json inner_size(GtkAppWindow& w) { return size_json(physical_content(w)); }
json::Json outer_size(GtkAppWindow& w) { return size_json(physical_frame(w.widget())); }
json::Json inner_position(GtkAppWindow& w) { return position_json(physical_content(w)); }
json::Json outer_position(GtkAppWindow& w) { return position_json(physical_frame(w.widget())); }

json::Json current_monitor(GtkAppWindow& w) {
  // GDK finds the monitor through the GdkWindow, so a window that is not realised yet answers
  // null.
  GdkWindow* gdk = gtk_widget_get_window(w.widget());
  return gdk ? monitor_json(gdk_display_get_monitor_at_window(display(), gdk)) : nullptr;
}

// The argument is unused: the theme is a setting of the whole application, so every window gives
// the same answer.
json::Json theme(GtkAppWindow&) { return prefers_dark() ? "dark" : "light"; }

json::Json internal_toggle_maximize(GtkAppWindow& w) {
  // A window of fixed size is left as it is, without an error. The page gets null in every case
  // and has to ask is_maximized for the outcome.
  if (!gtk_window_get_resizable(gtk_window(w))) return nullptr;
  if (gtk_window_is_maximized(gtk_window(w)))
    gtk_window_unmaximize(gtk_window(w));
  else
    gtk_window_maximize(gtk_window(w));
  return nullptr;
}

Result<Reply> get_all_windows(GtkShell& shell, OperationCall&) {
  return reply(shell.window_labels());
}

Result<Reply> available_monitors(GtkShell&, OperationCall&) {
  // Made as an array from the start, so that without monitors the page gets an empty list and not
  // null.
  json::Json out = json::Json::array();
  for (int i = 0, n = gdk_display_get_n_monitors(display()); i < n; ++i)
    out.push_back(monitor_json(gdk_display_get_monitor(display(), i)));
  return reply(out);
}

Result<Reply> primary_monitor(GtkShell&, OperationCall&) {
  GdkMonitor* primary = gdk_display_get_primary_monitor(display());
  // GDK may know of no primary monitor, as under Wayland; the first in the list then stands in.
  // Without any monitor the pointer stays null and so does the answer.
  if (!primary && gdk_display_get_n_monitors(display()) > 0)
    primary = gdk_display_get_monitor(display(), 0);
  return reply(monitor_json(primary));
}

Result<Reply> monitor_from_point(GtkShell&, OperationCall& c) {
  // Both coordinates are needed; with one missing the answer is null, not an error.
  if (!c.args.has("x") || !c.args.has("y")) return reply_null();
  auto x = static_cast<int>(c.args.number("x")), y = static_cast<int>(c.args.number("y"));
  return reply(monitor_json(gdk_display_get_monitor_at_point(display(), x, y)));
}

Result<Reply> cursor_position(GtkShell&, OperationCall&) {
  GdkSeat* seat = gdk_display_get_default_seat(display());
  // Without a seat or a pointer device the position stays at 0, 0.
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  int x = 0, y = 0;
  if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
  return reply(xy(x, y));
}

// Platform-only facts of other systems.
Result<Reply> none(GtkShell&, OperationCall&) { return reply_null(); }

Result<Reply> get_all_webviews(GtkShell& shell, OperationCall&) {
  // An array from the start, so no windows gives an empty list.
  json::Json out = json::Json::array();
  // Each window holds one web view of the same label.
  for (const auto& label : shell.window_labels())
    out.push_back({{"label", label}, {"windowLabel", label}});
  return reply(out);
}

// The same path as on_window; only the refusal differs, naming a webview where the other names a
// window.
template <WindowQuery kQuery>
Result<Reply> on_view(GtkShell& shell, OperationCall& c) {
  return query(shell, c, kQuery, "webview");
}

// The view fills its window.
json::Json webview_position(GtkAppWindow&) { return xy(0, 0); }

json::Json webview_size(GtkAppWindow& w) {
  GtkWidget* view = GTK_WIDGET(w.web_view());
  // The allocation is in logical pixels, so it takes the view's scale: 800 by 600 at 2 gives 1600
  // by 1200.
  int s = scale_of(view);
  return wh(gtk_widget_get_allocated_width(view) * s, gtk_widget_get_allocated_height(view) * s);
}

using namespace plugins::shorthand;
using Row = OperationRow<GtkShell>;

// Shared by the rows whose handlers go through window_of, the one place where the label is read.
const plugins::FieldSpec kLabel = given_text("label");

// Each row gives the operation's name, the fields it takes, where it runs and its handler. The
// handlers touch GTK, so a new row needs kMain as well. A query on one window goes in through
// on_window; operations without a window have handlers of their own.
const Row kWindowRows[] = {
    {"title", {kLabel}, kMain, on_window<title>},
    {"is_visible", {kLabel}, kMain, on_window<is_visible>},
    {"is_focused", {kLabel}, kMain, on_window<is_focused>},
    {"is_maximized", {kLabel}, kMain, on_window<is_maximized>},
    {"is_minimized", {kLabel}, kMain, on_window<is_minimized>},
    {"is_fullscreen", {kLabel}, kMain, on_window<is_fullscreen>},
    {"is_always_on_top", {kLabel}, kMain, on_window<is_always_on_top>},
    {"is_decorated", {kLabel}, kMain, on_window<is_decorated>},
    {"is_resizable", {kLabel}, kMain, on_window<is_resizable>},
    {"is_maximizable", {kLabel}, kMain, on_window<is_resizable>},
    {"is_minimizable", {kLabel}, kMain, on_window<is_minimizable>},
    {"is_closable", {kLabel}, kMain, on_window<is_closable>},
    {"is_enabled", {kLabel}, kMain, on_window<is_enabled>},
    {"scale_factor", {kLabel}, kMain, on_window<scale_factor>},
    {"inner_size", {kLabel}, kMain, on_window<inner_size>},
    {"outer_size", {kLabel}, kMain, on_window<outer_size>},
    {"inner_position", {kLabel}, kMain, on_window<inner_position>},
    {"outer_position", {kLabel}, kMain, on_window<outer_position>},
    {"current_monitor", {kLabel}, kMain, on_window<current_monitor>},
    {"theme", {kLabel}, kMain, on_window<theme>},
    {"internal_toggle_maximize", {kLabel}, kMain, on_window<internal_toggle_maximize>},
    {"get_all_windows", {}, kMain, get_all_windows},
    {"available_monitors", {}, kMain, available_monitors},
    {"primary_monitor", {}, kMain, primary_monitor},
    {"monitor_from_point", {given_number("x"), given_number("y")}, kMain, monitor_from_point},
    {"cursor_position", {}, kMain, cursor_position},
    {"activity_name", {}, kMain, none},
    {"scene_identifier", {}, kMain, none},
};

// The same row layout, with on_view so that refusals speak of a webview.
const Row kWebviewRows[] = {
    {"get_all_webviews", {}, kMain, get_all_webviews},
    {"webview_position", {kLabel}, kMain, on_view<webview_position>},
    {"webview_size", {kLabel}, kMain, on_view<webview_size>},
    // The inspector stays off in this build: it would run any script in the own pages.
    {"internal_toggle_devtools", {}, kMain, none},
};

}  // namespace

// The table holds only functions; what they work on is the shell passed here, which the plugin
// borrows and does not own.
Plugin make_window_plugin(GtkShell& shell) {
  return {"window", plugins::operations_of(plugins::borrowed(shell), kWindowRows)};
}

Plugin make_webview_plugin(GtkShell& shell) {
  return {"webview", plugins::operations_of(plugins::borrowed(shell), kWebviewRows)};
}

}  // namespace vorda::shell::gtk
