#pragma once
// The platform layer as the core sees it. Two backends implement it: gtk/ (the desktop program)
// and headless/ (tests). Each concern has a header of its own (window.h, tray.h, dialogs.h,
// credential_store.h, autostart.h, folders.h); this one holds the shell that hands them out.
// Unless a method says otherwise it is called on the main thread, the thread that runs the
// shell's event loop.

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "shell/autostart.h"
#include "shell/credential_store.h"
#include "shell/dialogs.h"
#include "shell/folders.h"
#include "shell/tray.h"
#include "shell/window.h"
#include "support/result.h"

namespace vorda::shell {

class Shell {
 public:
  virtual ~Shell() = default;

  // From any thread: runs `task` on the main thread, soon, never inside the caller.
  virtual void post_to_main(std::function<void()> task) = 0;
  // From any thread: whether the caller is the main thread.
  virtual bool on_main_thread() const = 0;

  // Runs `f` on the main thread; the future holds its result (or its exception). Called on the
  // main thread, `f` runs at once, inside the call, and the future is ready when it returns, so
  // waiting on it there cannot deadlock. Any other thread may wait on the future, as long as the
  // main thread never waits for that thread.
  template <class F>
  auto run_on_main(F f) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto job = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto result = job->get_future();
    if (on_main_thread())
      (*job)();
    else
      post_to_main([job] { (*job)(); });
    return result;
  }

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
