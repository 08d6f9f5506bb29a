#include "main/app_main.h"

#include <csignal>
#include <future>

#include "main/bindings.h"
#include "main/dispatcher.h"
#include "main/startup_states.h"
#include "shell/credential_store_libsecret.h"
#include "shell/folders.h"
#include "shell/headless/headless_shell.h"
#include "support/logging.h"

namespace vorda::startup {

int app_main(int, char**) {
  log::init_from_environment();
  log::get()->info("Starting Vorda Doro Desktop v1.3.0");

  // Until the desktop shell is wired in, the program runs on the headless shell and waits for
  // a signal to end.
  shell::HeadlessShell shell(shell::folders_from_environment(), shell::make_libsecret_store());
  shell::Runtime runtime;
  shell::App app(shell, runtime);
  register_startup_states(app);
  commands::Dispatcher dispatcher(app);
  bind_all_commands(dispatcher);

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  int received = 0;
  sigwait(&signals, &received);
  runtime.shutdown();
  return 0;
}

}  // namespace vorda::startup
