#include "shell/gtk/shell_gtk.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <utility>

#include "shell/event_script.h"
#include "shell/gtk/app_instance.h"
#include "shell/gtk/tray_sni.h"
#include "shell/gtk/window_gtk.h"
#include "shell/gtk/window_icons.h"
#include "shell/own_content.h"
#include "shell/plugins/script_bundle.h"
#include "shell/posted_job.h"
#include "shell/process_control.h"
#include "shell/web_data_folders.h"
#include "support/identity.h"
#include "support/logging.h"

namespace vorda::shell::gtk {
namespace {

void on_own_scheme(WebKitURISchemeRequest* request, gpointer shell) {
  static_cast<GtkShell*>(shell)->handle_own_request(request);
}

void on_ipc_scheme(WebKitURISchemeRequest* request, gpointer shell) {
  static_cast<GtkShell*>(shell)->handle_ipc_request(request);
}

struct CustomScheme {
  GtkShell* shell;
  std::string name;
};

void on_custom_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* scheme = static_cast<CustomScheme*>(data);
  scheme->shell->handle_custom_request(scheme->name, request);
}

void free_custom_scheme(gpointer data) { delete static_cast<CustomScheme*>(data); }

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer shell) {
  return static_cast<GtkShell*>(shell)->automation_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer shell) {
  // The session's id is the automation client's.
  log::get()->info("automation session {} started",
                   log::printable(webkit_automation_session_get_id(session)));
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, identity::kProductName);
  webkit_application_info_set_version(info, identity::kVersionMajor, identity::kVersionMinor,
                                      identity::kVersionPatch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), shell);
}

}  // namespace

GtkShell::GtkShell(GtkShellOptions options)
    : options_(std::move(options)), dialogs_(*this), main_thread_(std::this_thread::get_id()) {
  // The windows' class (X11 WM_CLASS, both parts) and the Wayland app id are the identifier, so
  // the desktop ties the windows to the entry of that name (StartupWMClass) instead of showing a
  // second, generic one named after the binary. Both go before GTK opens its display; the class
  // after GTK has read its arguments, which set it anew from the name with a capital letter.
  g_set_prgname(identity::kIdentifier);
  g_set_application_name(identity::kProductName);
  application_id_ = application_id(identity::kIdentifier, options_.folders.config, account_home());
  // GLib sends notifications through GNOME's own service when it runs, which refuses an
  // application id that names no installed desktop entry; the freedesktop service shows them
  // for any id. Set before GIO reads it and before GTK starts threads, unless the user chose.
  if (application_id_ != identity::kIdentifier)
    g_setenv("GNOTIFICATION_BACKEND", "freedesktop", FALSE);
  launch_ = launch_from_environment();
  gtk_parse_args(nullptr, nullptr);
  gdk_set_program_class(identity::kIdentifier);
  gtk_init(nullptr, nullptr);
}

GtkShell::~GtkShell() {
  windows_.clear();
  if (user_content_) g_object_unref(user_content_);
  if (web_context_) g_object_unref(web_context_);
  if (application_) g_object_unref(application_);
}

void GtkShell::set_scheme_handler(const std::string& scheme, SchemeHandler handler) {
  scheme_handlers_[scheme] = std::move(handler);
}
void GtkShell::set_window_event_handler(WindowEventHandler handler) {
  window_event_handler_ = std::move(handler);
}
void GtkShell::set_ipc_handler(IpcHandler handler) { ipc_handler_ = std::move(handler); }
void GtkShell::add_page_script(std::string script) { page_scripts_.push_back(std::move(script)); }

void GtkShell::create_web_context() {
  const WebDataFolders folders = web_data_folders(options_.folders);
  std::string data_dir =
      adopt_old_web_data(options_.folders.local_data / "webkitgtk", folders.data).string();
  std::string cache_dir = folders.cache.string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  webkit_web_context_register_uri_scheme(web_context_, "vorda", on_own_scheme, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context_, "ipc", on_ipc_scheme, this, nullptr);
  for (const auto& [name, handler] : scheme_handlers_) {
    webkit_web_context_register_uri_scheme(web_context_, name.c_str(), on_custom_scheme,
                                           new CustomScheme{this, name}, free_custom_scheme);
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "vorda");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
  for (const auto& [name, handler] : scheme_handlers_)
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());

  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  user_content_ = webkit_user_content_manager_new();
  // The bundle opens the core to the page: own pages only, and only in their main frame.
  const std::vector<std::string> patterns = own_content_.page_patterns();
  std::vector<const char*> own_pages;
  for (const auto& pattern : patterns) own_pages.push_back(pattern.c_str());
  own_pages.push_back(nullptr);
  auto add = [this, &own_pages](const std::string& source) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages.data(), nullptr);
    webkit_user_content_manager_add_script(user_content_, script);
    webkit_user_script_unref(script);
  };
  for (const auto& bundle : plugins::page_bundles()) add(bundle);
  for (const auto& s : page_scripts_) add(s);
}

void GtkShell::create_windows() {
  // The development server sends no policy of its own: its pages get the configured one from
  // the web view, as if it came with them. The own scheme sends it with every page.
  const char* dev_policy = config_->dev_server ? config_->content_security_policy.c_str() : nullptr;
  GList* icons = window_icons(identity::kIdentifier, config_->window_icon);
  for (const auto& window : config_->windows) {
    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", user_content_,
        "is-controlled-by-automation", options_.automation ? TRUE : FALSE,
        "default-content-security-policy", dev_policy, nullptr));
    windows_.push_back(std::make_unique<GtkAppWindow>(*this, window, view));
    GtkWindow* created = GTK_WINDOW(windows_.back()->widget());
    gtk_window_set_application(created, application_);
    gtk_window_set_icon_list(created, icons);
  }
  g_list_free_full(icons, g_object_unref);
}

int GtkShell::run(ShellConfig config, const std::function<Status()>& setup) {
  config_.emplace(std::move(config));
  if (config_->dev_server) own_content_ = OwnContent(*config_->dev_server);
  application_ = new_application(application_id_, launch_);
  g_signal_connect(application_, "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(application_, "activate", G_CALLBACK(on_activate), this);
  setup_ = &setup;
  if (claim_instance(G_APPLICATION(application_), !options_.minimized) == Claim::handed_over) {
    // The running program ends a launch it was asked to show for; one that shows nothing leaves
    // this start's launch to this start, before the process ends without its loop.
    if (options_.minimized) {
      gdk_notify_startup_complete();
      gdk_display_flush(gdk_display_get_default());
    }
    return 0;
  }
  // Start-up has read the command line: GApplication is given none of it to parse.
  g_application_run(G_APPLICATION(application_), 0, nullptr);
  setup_ = nullptr;
  return exit_code_.load();
}

void GtkShell::on_startup(GtkApplication* app, void* shell) {
  auto* self = static_cast<GtkShell*>(shell);
  // The process runs until exit(): its windows are hidden, never destroyed, and none of them
  // decides when it ends.
  g_application_hold(G_APPLICATION(app));
  if (self->config_->tray) {
    const auto& t = *self->config_->tray;
    self->tray_ = make_sni_tray(
        {identity::kIdentifier, identity::kIdentifier, identity::kProductName, t.icon});
  }
  self->create_web_context();
  self->create_windows();
}

void GtkShell::on_activate(GtkApplication*, void* shell) {
  auto* self = static_cast<GtkShell*>(shell);
  // GApplication activates the first start itself as its loop starts; every later activation is
  // another start of the program that handed over to this one.
  if (!std::exchange(self->started_, true)) {
    if (auto status = (*self->setup_)(); !status) self->fail_setup(status.error());
    return;
  }
  log::get()->info("a second start asked for the main window");
  if (self->second_start_handler_) self->second_start_handler_();
  // GTK has put the later start's launch on the display for this activation, and ends it only
  // when a window maps: a window that is up already is raised, and the launch ends here.
  gdk_notify_startup_complete();
}

void GtkShell::fail_setup(const std::string& reason) {
  std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
               log::printable(reason).c_str());
  std::fflush(stderr);
  // Started from the menu, the program has nowhere else to say why it ends: the reason shows in
  // a message, and the process ends once the user has closed it. The windows and the tray go
  // first, so that nothing of a program that does not run stays on screen, and their pages cannot
  // show the main window meanwhile.
  windows_.clear();
  tray_.reset();
  dialogs_.ask("", identity::kProductName, reason, MessageKind::Error, {"Close"}, [](int) {
    log::get()->flush();
    _exit(101);
  });
}

void GtkShell::set_second_start_handler(std::function<void()> handler) {
  second_start_handler_ = std::move(handler);
}

Status GtkShell::notify(const std::string& title, const std::string& body) {
  // Fixed once the application is registered, so it may be read from any thread.
  if (!application_ || !g_application_get_dbus_connection(G_APPLICATION(application_)))
    return err("failed to show the notification: no session bus");
  post_to_main([this, title, body] {
    GNotification* notification = g_notification_new(title.c_str());
    if (!body.empty()) g_notification_set_body(notification, body.c_str());
    GIcon* icon = g_themed_icon_new(identity::kIdentifier);
    g_notification_set_icon(notification, icon);
    g_object_unref(icon);
    // Without an id of its own, each notification stands beside the earlier ones.
    g_application_send_notification(G_APPLICATION(application_), nullptr, notification);
    g_object_unref(notification);
  });
  return {};
}

void GtkShell::post_to_main(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, PostedJob::run, PostedJob::make(std::move(task)),
                  PostedJob::free);
}

Window* GtkShell::window(std::string_view label) {
  for (auto& w : windows_)
    if (w->label() == label) return w.get();
  return nullptr;
}

std::vector<std::string> GtkShell::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& w : windows_) labels.push_back(w->label());
  return labels;
}

GtkAppWindow* GtkShell::window_of(WebKitWebView* view) {
  for (auto& w : windows_)
    if (w->web_view() == view) return w.get();
  return nullptr;
}

GtkAppWindow* GtkShell::dialog_parent(std::string_view label) {
  for (auto& w : windows_)
    if (w->label() == label && gtk_widget_get_visible(w->widget())) return w.get();
  for (auto& w : windows_)
    if (gtk_widget_get_visible(w->widget())) return w.get();
  return nullptr;
}

WebKitWebView* GtkShell::automation_view() {
  // The session drives the program's own windows; it starts on the main window and reaches the
  // splash window by switching, since both views are controlled by it.
  if (auto* w = window("main")) return static_cast<GtkAppWindow*>(w)->web_view();
  return windows_.empty() ? nullptr : windows_.front()->web_view();
}

Status GtkShell::deliver_event(std::string_view name, const std::string& payload_json) {
  std::string script = event_delivery_script(name, payload_json);
  for (auto& w : windows_) w->eval_script(script);
  return {};
}

Tray* GtkShell::tray(std::string_view id) {
  if (!tray_ || !config_ || !config_->tray) return nullptr;
  const auto& configured = config_->tray->id.empty() ? std::string("main") : config_->tray->id;
  return configured == id ? tray_.get() : nullptr;
}

void GtkShell::exit(int code) {
  exit_code_.store(code);
  post_to_main([this] { g_application_quit(G_APPLICATION(application_)); });
}

void GtkShell::restart() {
  post_to_main([this] {
    std::vector<char*> argv;
    for (auto& a : options_.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    log::get()->flush();
    // Start-up names the program, as after an update `/proc/self/exe` still names the old
    // binary; descriptors of this process (sockets, databases) must not leak into the new one.
    const std::filesystem::path program =
        options_.restart_program ? options_.restart_program() : "/proc/self/exe";
    close_descriptors_on_exec();
    execv(program.c_str(), argv.data());
    log::get()->error("restart failed: {}", std::strerror(errno));
    exit_code_.store(1);
    g_application_quit(G_APPLICATION(application_));
  });
}

}  // namespace vorda::shell::gtk
