#include "main/window_commands.h"

#include "support/logging.h"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace vorda::window_commands {

using namespace std::chrono_literals;

namespace {

// Show, unminimize, focus; each step's outcome is ignored.
void show_sequence(shell::App& app) {
  shell::Window* window = app.shell().window(kMainWindow);
  if (!window) return;
  window->show();
  window->unminimize();
  window->set_focus();
}

// Widens the main window by one pixel for 50 ms, so that the web view lays out its page at the
// size the window was shown at. Every failure ends it quietly. Main thread; a nudge asked for
// while one runs is dropped, since the running one already restores the size from before.
void nudge_main_window(shell::App& app, const std::shared_ptr<MainWindowNudge>& nudge) {
  if (nudge->running) return;
  nudge->running = true;
  auto timer = std::make_shared<boost::asio::steady_timer>(app.runtime().io(), 100ms);
  timer->async_wait([&app, timer, nudge](const boost::system::error_code& ec) {
    if (ec) return;
    app.shell().post_to_main([&app, timer, nudge] {
      shell::Window* window = app.shell().window(kMainWindow);
      auto size = window ? std::optional(window->inner_size()) : std::nullopt;
      if (!size || !*size) {
        nudge->running = false;
        return;
      }
      const shell::PixelSize original = **size;
      (void)window->set_inner_size({original.width + 1, original.height});
      timer->expires_after(50ms);
      timer->async_wait([&app, timer, nudge, original](const boost::system::error_code& again) {
        if (again) return;
        app.shell().post_to_main([&app, nudge, original] {
          if (shell::Window* main_window = app.shell().window(kMainWindow))
            (void)main_window->set_inner_size(original);
          nudge->running = false;
          log::get()->debug("main window nudge done");
        });
      });
    });
  });
}

commands::Answer show_main_window(commands::CommandContext& c) {
  shell::App& app = c.app;
  auto nudge = std::static_pointer_cast<MainWindowNudge>(c.state);
  // A task: it may wait for the main thread.
  app.shell()
      .run_on_main([&app, nudge] {
        if (shell::Window* main = app.shell().window(kMainWindow)) {
          main->show();
          main->set_focus();
          nudge_main_window(app, nudge);
        }
        // Closing the splash window hides it (the close handler keeps every window alive).
        if (shell::Window* splash = app.shell().window(kSplashWindow)) splash->close();
      })
      .get();
  return commands::answer_null();
}

}  // namespace

void on_tray_menu_event(shell::App& app, const std::string& item_id) {
  if (item_id == kTrayShowItem) {
    show_sequence(app);
  } else if (item_id == kTrayQuitItem) {
    app.shell().exit(0);
  }
}

void on_tray_icon_event(shell::App& app, const std::string& event) {
  if (event == shell::kTrayLeftClickUp) show_sequence(app);
}

void on_second_start(shell::App& app) { show_sequence(app); }

std::span<const commands::CommandDef> command_rows() {
  using namespace commands::shorthand;
  static const std::vector<commands::CommandDef> rows = {
      {"show_main_window", {}, kTask, commands::state_of<MainWindowNudge>, show_main_window},
  };
  return rows;
}

}  // namespace vorda::window_commands
