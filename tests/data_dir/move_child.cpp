// A program start that runs a queued move with a pause after every copied file, so that a test
// can end the process in the middle of the copy. HOME and the XDG folders come from the
// environment. Prints the final event and exits 0 when the move ends.

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "main/data_layer.h"
#include "shell/app.h"
#include "shell/folders.h"
#include "shell/headless/shell_headless.h"

int main() {
  using namespace vorda;
  shell::HeadlessShell shell(shell::folders_from_environment(), nullptr);
  shell.add_window("main", false);
  shell::Runtime runtime(2);
  shell::App app(shell, runtime);

  std::promise<std::string> ended;
  app.listen([&](std::string_view name, const std::string&) {
    if (name == "migration-done" || name == "migration-error") ended.set_value(std::string(name));
  });
  data_dir::MoveHooks hooks;
  hooks.after_file = [](const std::filesystem::path&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  if (!startup::start_data_layer(app, hooks)) return 2;
  std::printf("%s\n", ended.get_future().get().c_str());
  runtime.shutdown();
  shell.drain();
  return 0;
}
