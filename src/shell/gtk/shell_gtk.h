#pragma once
// The desktop shell: the GTK main loop is the event loop of the main thread, each configured
// window is a GtkWindow holding one WebKitWebView, and the pages reach the core through the
// schemes vorda:, ipc: and localfile:.
//
// Built in start-up's order: construct (GTK is initialised), install plugins, scheme handler and
// handlers, then run() with the shell configuration. A GtkApplication runs the process: its
// `startup` creates the tray and the windows, its first `activate` (the start itself, as the
// loop starts) calls the set-up hook before the loop handles anything else, and every later
// `activate` is a second start of the program.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/app_instance.h"
#include "shell/gtk/dialogs_gtk.h"
#include "shell/gtk/plugin_host.h"
#include "shell/ipc.h"
#include "shell/own_content.h"
#include "shell/resources.h"
#include "shell/scheme.h"
#include "shell/shell.h"
#include "shell/shell_config.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _GtkApplication GtkApplication;

namespace vorda::shell::gtk {

class GtkAppWindow;

// Called on the main thread, inside the scheme callback; the call is answered through its
// responder, from any thread.
using IpcHandler = std::function<void(Call call)>;
// A synchronous scheme handler, called on the main thread.
using SchemeHandler = std::function<SchemeResponse(const SchemeRequest& request)>;

struct GtkShellOptions {
  Folders folders;
  std::unique_ptr<CredentialStore> credentials;
  std::unique_ptr<Autostart> autostart;
  std::vector<std::string> argv;  // for the restart
  bool automation = false;        // accept a WebDriver automation session
  // Started with `--minimized` (the log-on start): when the program already runs, it is left as
  // it is instead of being asked to show its main window.
  bool minimized = false;
  // The program a restart runs, asked at the restart; without it, this executable again.
  std::function<std::filesystem::path()> restart_program;
};

class GtkShell : public Shell {
 public:
  explicit GtkShell(GtkShellOptions options);
  ~GtkShell() override;

  void set_scheme_handler(const std::string& scheme, SchemeHandler handler);
  void set_window_event_handler(WindowEventHandler handler);
  // The program's own commands, after the access decision let them through.
  void set_ipc_handler(IpcHandler handler);
  // The installed plugins, which granted plugin commands reach; they outlive the loop.
  void set_plugins(const PluginHost* plugins) { plugins_ = plugins; }
  // A script injected at document start into every page, after the bundle.
  void add_page_script(std::string script);
  // Called on the main thread when a later start of the program hands over to this one.
  void set_second_start_handler(std::function<void()> handler);

  // Runs the loop until exit() and returns the exit code. First the application id on the
  // session bus: when another process of this user and configuration runs the program, this
  // start hands over to it and ends with code 0, having created nothing. Otherwise it creates
  // the tray and the windows and runs `setup` before the loop handles anything else. A failing
  // `setup` writes "Failed to setup app: ..." to the standard error stream, shows its reason in
  // a message and ends the process with code 101 once the message is closed.
  int run(ShellConfig config, const std::function<Status()>& setup);

  // A desktop notification through GNotification, with the application's icon (main thread).
  // Fails only when there is no session bus to send it on.
  Status notify(const std::string& title, const std::string& body);

  // Shell
  void post_to_main(std::function<void()> task) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  Window* window(std::string_view label) override;
  Status deliver_event(std::string_view name, const std::string& payload_json) override;
  Tray* tray(std::string_view id) override;
  const Folders& folders() const override { return options_.folders; }
  CredentialStore& credentials() override { return *options_.credentials; }
  GtkDialogs& dialogs() override { return dialogs_; }
  Autostart& autostart() override { return *options_.autostart; }
  void exit(int code) override;
  void restart() override;

  // What pages' calls create and name by number; a page's entries go when it is left.
  ResourceTable& resources() { return resources_; }
  // Which pages are the program's own (fixed once run() has the configuration).
  const OwnContent& own_content() const { return own_content_; }
  // A fresh page number for a load of a web view (main thread).
  PageId next_page() { return ++last_page_; }

  // The configured windows' labels, in configuration order.
  std::vector<std::string> window_labels() const;
  // The window whose web view this is, or null.
  GtkAppWindow* window_of(WebKitWebView* view);
  // The window to which dialogs of a call are attached (the caller's, else the visible main).
  GtkAppWindow* dialog_parent(std::string_view label);

  // Scheme entry points (main thread).
  void handle_own_request(void* request);
  void handle_ipc_request(void* request);
  void handle_custom_request(const std::string& scheme, void* request);
  WebKitWebView* automation_view();

 private:
  static void on_startup(GtkApplication* app, void* shell);
  static void on_activate(GtkApplication* app, void* shell);
  void create_web_context();
  void create_windows();
  // Says why the set-up hook failed, and ends the process once that has been read.
  void fail_setup(const std::string& reason);

  GtkShellOptions options_;
  GtkDialogs dialogs_;
  std::thread::id main_thread_;
  std::optional<ShellConfig> config_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* user_content_ = nullptr;
  std::vector<std::string> page_scripts_;
  std::map<std::string, SchemeHandler> scheme_handlers_;
  WindowEventHandler window_event_handler_;
  IpcHandler ipc_handler_;
  const PluginHost* plugins_ = nullptr;
  ResourceTable resources_;
  OwnContent own_content_;
  PageId last_page_ = 0;
  std::vector<std::unique_ptr<GtkAppWindow>> windows_;  // fixed once created
  std::unique_ptr<Tray> tray_;
  std::string application_id_;  // fixed at construction
  Launch launch_;               // this process's own, taken before GTK cleared it
  GtkApplication* application_ = nullptr;
  const std::function<Status()>* setup_ = nullptr;  // during run()
  bool started_ = false;                            // the set-up hook has run
  std::function<void()> second_start_handler_;
  std::atomic<int> exit_code_{0};

  friend class GtkAppWindow;
};

}  // namespace vorda::shell::gtk
