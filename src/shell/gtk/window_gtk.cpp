/*
 * Builds one GTK window around a web view and turns calls from other threads into work on the GTK
 * main thread. The constructor connects the signal callbacks first and then loads the page, so the
 * first load events already reach the object. The small static callbacks receive the object as
 * their user pointer and pass on close, load and navigation events. Most public methods queue a
 * lambda through the shell and wait for its result, while scripts are queued without waiting.
 * Sizes cross this interface in physical pixels and are converted to GTK's logical ones here.
 */
#include "shell/gtk/window_gtk.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/links.h"
#include "shell/gtk/shell_gtk.h"
#include "shell/own_content.h"
#include "support/logging.h"

namespace vorda::shell::gtk {
namespace {

// TRUE stops the event, so the window stays; FALSE lets GTK's default handling go on to destroy
// the widget.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  return static_cast<GtkAppWindow*>(self)->on_close_request() ? TRUE : FALSE;
}

// FALSE here and in on_unmap lets GTK go on handling the event; these callbacks only log.
gboolean on_map(GtkWidget*, GdkEvent*, gpointer self) {
  log::get()->debug("window {} mapped", static_cast<GtkAppWindow*>(self)->label());
  return FALSE;
}

gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer self) {
  log::get()->debug("window {} unmapped", static_cast<GtkAppWindow*>(self)->label());
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // Committed comes before finished: the page id changes as soon as the new document takes over,
  // not when it has loaded completely.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkAppWindow*>(self)->on_page_committed();
  if (event == WEBKIT_LOAD_FINISHED) static_cast<GtkAppWindow*>(self)->on_page_loaded();
}

// Every navigation of a window's web view, new windows included: the window keeps to the
// own pages, and a web address goes to the desktop's browser.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer self) {
  // FALSE leaves other decisions, such as those on responses, to WebKit's default. The check also
  // makes the cast below valid, as both of these types carry a navigation decision.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = target ? target : "";
  const auto& label = static_cast<GtkAppWindow*>(self)->label();
  const NavigationVerdict verdict =
      static_cast<GtkAppWindow*>(self)->shell().own_content().navigation_verdict(uri);
  // A new window is never made: even an own page opens in no other window.
  if (verdict == NavigationVerdict::Load && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    return FALSE;
  // The decision is settled here, and the TRUE below tells WebKit so; its default handling would
  // otherwise go on.
  webkit_policy_decision_ignore(decision);
  if (verdict == NavigationVerdict::OpenInBrowser) {
    if (auto opened = open_link(uri); !opened)
      log::get()->warn("{}", log::printable(opened.error()));
    else
      log::get()->info("window {}: {} opened in the browser", label, log::printable(uri));
  } else {
    // An own page asked for in a new window ends here too, not only addresses with a refusing
    // verdict.
    log::get()->info("window {}: navigation to {} refused", label, log::printable(uri));
  }
  return TRUE;
}

// At least 1, so set_inner_size can divide by it.
int scale_of(GtkWidget* w) { return std::max(1, gtk_widget_get_scale_factor(w)); }

}  // namespace

GtkAppWindow::GtkAppWindow(GtkShell& shell, const WindowConfig& config, WebKitWebView* view)
    : shell_(shell), label_(config.label), view_(view) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // GTK holds its own reference to a toplevel window. This extra one keeps window_ a valid pointer
  // even after GTK destroys the widget; the destructor gives it back.
  g_object_ref_sink(window_);
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, config.title.c_str());
  gtk_window_set_decorated(w, config.decorations);
  gtk_window_set_resizable(w, config.resizable);
  int width = static_cast<int>(config.width), height = static_cast<int>(config.height);
  if (config.resizable) {
    gtk_window_set_default_size(w, width, height);
  } else {
    // A window that cannot be resized takes the size its content asks for.
    gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
  }
  // Either limit alone is enough. With only a minimum width of 400 the hint is 400 by 0, which
  // sets no lower limit on the height.
  if (config.min_width || config.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(config.min_width.value_or(0));
    hints.min_height = static_cast<int>(config.min_height.value_or(0));
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (config.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  gtk_window_set_accept_focus(w, config.focus);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Showing a window does not show its children, so the view is shown on its own, even when the
  // window stays hidden for now.
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
  g_signal_connect(window_, "unmap-event", G_CALLBACK(on_unmap), this);

  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);

  const std::string uri = shell_.own_content().page_address(config.url);
  webkit_web_view_load_uri(view_, uri.c_str());
  if (config.visible) gtk_widget_show(window_);
}

GtkAppWindow::~GtkAppWindow() {
  // Page 0 means that no document was committed yet, so there is nothing to drop.
  if (page_) shell_.resources().drop_page(page_);
  if (window_) {
    gtk_widget_destroy(window_);
    g_object_unref(window_);
  }
}

bool GtkAppWindow::on_close_request() {
  WindowEvent event{WindowEventKind::CloseRequested};
  // The handler changes the event in place; without a handler the event's initial value decides.
  if (shell_.window_event_handler_) shell_.window_event_handler_(*this, event);
  return event.prevent_close;
}

void GtkAppWindow::on_page_loaded() { log::get()->debug("page {} loaded", label_); }

void GtkAppWindow::on_page_committed() {
  if (page_) shell_.resources().drop_page(page_);
  page_ = shell_.next_page();
}

void GtkAppWindow::show() {
  // get() waits until the lambda has run, so capturing this is enough and the change is made when
  // the method returns. The methods below work the same way.
  shell_.run_on_main([this] { gtk_widget_show(window_); }).get();
}

void GtkAppWindow::hide() {
  shell_.run_on_main([this] { gtk_widget_hide(window_); }).get();
}

void GtkAppWindow::set_focus() {
  shell_.run_on_main([this] { gtk_window_present(GTK_WINDOW(window_)); }).get();
}

void GtkAppWindow::unminimize() {
  shell_.run_on_main([this] { gtk_window_deiconify(GTK_WINDOW(window_)); }).get();
}

void GtkAppWindow::close() {
  // As the close button does: the delete-event reaches the window-event handler.
  shell_
      .run_on_main([this] {
        // Nothing is destroyed here: a window closed this way is hidden, and show() can bring it
        // back.
        if (!on_close_request()) gtk_widget_hide(window_);
      })
      .get();
}

bool GtkAppWindow::is_visible() const {
  // This is GTK's visible flag, which stays set while the window is minimised.
  return shell_.run_on_main([this] { return gtk_widget_get_visible(window_) != FALSE; }).get();
}

Result<PixelSize> GtkAppWindow::inner_size() const {
  return shell_
      .run_on_main([this] {
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
        int scale = scale_of(window_);
        // GTK answers in logical pixels: 800 by 600 at scale 2 is returned as 1600 by 1200.
        return PixelSize{w * scale, h * scale};
      })
      .get();
}

Status GtkAppWindow::set_inner_size(PixelSize size) {
  if (size.width <= 0 || size.height <= 0) return err("window size must be positive");
  shell_
      .run_on_main([this, size] {
        int scale = scale_of(window_);
        // The division rounds down: a width of 801 at scale 2 asks for 400 logical pixels, which
        // is 800 physical. A width of 1 would become 0, which GTK refuses, hence the lower limit
        // of 1.
        gtk_window_resize(GTK_WINDOW(window_), std::max(1, size.width / scale),
                          std::max(1, size.height / scale));
      })
      .get();
  return {};
}

void GtkAppWindow::eval_script(std::string_view script) {
  // The text is copied because the caller's view of it may end before the task runs; nobody waits
  // for this one. The page is checked inside the task, since the view may have moved on since the
  // call.
  shell_.post_to_main([this, text = std::string(script)] {
    // The core's scripts and events are for its own pages only.
    const char* page = webkit_web_view_get_uri(view_);
    if (!page || !shell_.own_content().is_own_page(page)) {
      log::get()->debug("window {}: script not run in {}", label_,
                        log::printable(page ? page : "no page"));
      return;
    }
    webkit_web_view_evaluate_javascript(view_, text.c_str(), static_cast<gssize>(text.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

}  // namespace vorda::shell::gtk
