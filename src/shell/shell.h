#pragma once
// The platform layer as the core sees it. Two backends implement it: gtk/ (the desktop program)
// and headless/ (tests). Unless a method says otherwise it is called on the main thread, the
// thread that runs the shell's event loop.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace vorda::shell {

// A window's inner size in physical pixels.
struct PixelSize {
  int width = 0;
  int height = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_focus() = 0;
  virtual void unminimize() = 0;
  // Asks the window to close; the window-event handler decides (it hides instead).
  virtual void close() = 0;
  virtual bool is_visible() const = 0;
  virtual Result<PixelSize> inner_size() const = 0;
  virtual Status set_inner_size(PixelSize size) = 0;
  // Runs a script in the window's web view; nothing waits for it.
  virtual void eval_script(std::string_view script) = 0;
};

// Per-user folders of the application (already joined to the identifier).
struct Folders {
  std::filesystem::path config;      // roaming application data
  std::filesystem::path local_data;  // default data root
  std::filesystem::path cache;
  std::filesystem::path state;  // per-user state: the log and the web views' own data
  std::filesystem::path log;
};

// The platform's credential store. Errors are the store's texts ("Platform secure storage
// failure: {}", "Couldn't access platform secure storage: {}", ...). May be called from any
// thread.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual Status set(const std::string& service, const std::string& account,
                     const std::string& secret) = 0;
  // nullopt: no such entry.
  virtual Result<std::optional<std::string>> get(const std::string& service,
                                                 const std::string& account) = 0;
  // Succeeds also when there was no entry.
  virtual Status remove(const std::string& service, const std::string& account) = 0;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Lets the user choose a folder; `done` gets nullopt when the user cancels. `done` runs on
  // the main thread.
  virtual void pick_folder(std::function<void(std::optional<std::filesystem::path>)> done) = 0;
};

class TrayMenuItem {
 public:
  std::string id;
  std::string text;
};

// Tray icon events as the icon handler receives them: "<kind>:<button>:<state>" for clicks
// ("click:left:up", "click:right:down", "double-click:left:down"), "enter", "leave", "move".
inline constexpr std::string_view kTrayLeftClickUp = "click:left:up";

// The tray icon created from the configuration.
class Tray {
 public:
  virtual ~Tray() = default;
  virtual void set_tooltip(const std::string& text) = 0;
  virtual void set_menu(std::vector<TrayMenuItem> items) = 0;
  virtual void set_show_menu_on_left_click(bool show) = 0;
  // Handlers run on the main thread.
  virtual void on_menu_event(std::function<void(const std::string& item_id)> handler) = 0;
  virtual void on_icon_event(std::function<void(const std::string& event)> handler) = 0;
};

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Status enable() = 0;
  virtual Result<bool> is_enabled() = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // From any thread: runs `task` on the main thread, soon, never inside the caller.
  virtual void post_to_main(std::function<void()> task) = 0;

  // The window with this label, or null.
  virtual Window* window(std::string_view label) = 0;
  // Hands an event (name already checked, payload as JSON text) to every web view.
  virtual Status deliver_event(std::string_view name, const std::string& payload_json) = 0;

  // Tray icon by id, or null when the platform has none (the tray step is then skipped).
  virtual Tray* tray(std::string_view id) = 0;

  virtual const Folders& folders() const = 0;
  virtual CredentialStore& credentials() = 0;
  virtual Dialogs& dialogs() = 0;
  virtual Autostart& autostart() = 0;

  // Ends the process with `code` after the event loop has stopped.
  virtual void exit(int code) = 0;
  // Starts the program anew with the same arguments and ends this process.
  virtual void restart() = 0;
};

}  // namespace vorda::shell
