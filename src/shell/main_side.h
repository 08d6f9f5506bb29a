#pragma once
// The calls whose work runs on the main thread (it needs GTK or WebKit, or it answers at once):
// each body is read and parsed off the main thread, on a thread of the side's own, then the work
// runs on the main thread, in the order the calls came. Commands and the plugins' main-
// thread operations share one side, so they keep the order the pages sent them in.

#include <atomic>
#include <cstddef>
#include <functional>

#include "shell/ipc.h"
#include "shell/serial_jobs.h"
#include "shell/shell.h"

namespace vorda::shell {

class MainSide {
 public:
  using Work = std::function<void(Call& call)>;

  explicit MainSide(Shell& shell) : shell_(shell) {}

  // Called on the thread the shell delivers calls on. Runs `work` once the call's body is read
  // (against `limit`, see read_payload), after the work of every call handed over before it; a
  // body that cannot be read is answered with its error, and `work` does not run. A call with
  // nothing left to read, handed over while no other waits, runs at once on the calling thread.
  void run(Call call, Work work, const BodyLimit* limit = nullptr);

 private:
  Shell& shell_;
  SerialJobs reads_;
  // Calls handed over whose work has not ended yet.
  std::atomic<std::size_t> waiting_{0};
};

}  // namespace vorda::shell
