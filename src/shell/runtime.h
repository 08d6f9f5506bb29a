#pragma once
// The task runtime: an Asio worker pool for asynchronous I/O and timers, an elastic blocking
// pool for work that waits (files, archives, databases, downloads, child processes), and the
// HTTP transfer loop for requests that wait on a peer without holding a thread.
// Command tasks are synchronous bodies and run on the blocking pool, so that a long download or
// route never holds up a worker and any number of tasks can run at once. A blocking thread idle
// for a while ends, so a burst of tasks does not keep its threads.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "support/http_transfers.h"

namespace vorda::shell {

class Runtime {
 public:
  // How long a blocking thread waits for work before it ends.
  static constexpr std::chrono::milliseconds kBlockingIdle{10'000};

  explicit Runtime(unsigned worker_threads = 0, unsigned max_blocking_threads = 512,
                   std::chrono::milliseconds blocking_idle = kBlockingIdle);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The worker pool's context, for sockets and timers.
  boost::asio::io_context& io() { return io_; }

  // The HTTP transfer loop; stopped by shutdown(), before the pools.
  http::Transfers& transfers() { return transfers_; }

  // The blocking pool's threads alive now, idle ones included, and those running a job.
  std::size_t blocking_threads();
  std::size_t busy_blocking_threads();

  // Runs `task` on a worker thread.
  void spawn(std::function<void()> task);
  // Runs `job` on the blocking pool.
  void spawn_blocking(std::function<void()> job);

  // Runs `f` on the blocking pool; the future holds its result.
  template <class F>
  auto blocking(F f) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto future = task->get_future();
    spawn_blocking([task] { (*task)(); });
    return future;
  }

  // While one lives, the calling thread waits on a peer (a network transfer) and does not count
  // toward the blocking pool's limit: transfers that wait can never take every thread from the
  // work queued behind them. Only waits that end by a deadline of their own belong here.
  class Waiting {
   public:
    explicit Waiting(Runtime& runtime);
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

   private:
    Runtime& runtime_;
  };

  // Stops accepting work, lets queued blocking jobs finish and joins every thread.
  void shutdown();
  // True once shutdown has begun: long-lived blocking jobs poll it and end, so the join ends.
  bool stopping();

 private:
  void blocking_thread_main();
  // Starts a blocking thread when a job waits, none is idle and the limit allows; under mutex_.
  bool grow_locked();
  // Joins the threads that ended idle; under mutex_ (they have given it up for good).
  void reap_locked();

  boost::asio::io_context io_;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> blocking_threads_;
  std::vector<std::thread> ended_;  // ended idle, not joined yet
  unsigned idle_ = 0;
  unsigned waiting_ = 0;  // threads inside a Waiting scope
  unsigned max_blocking_;
  std::chrono::milliseconds blocking_idle_;
  bool stopping_ = false;

  http::Transfers transfers_;
};

}  // namespace vorda::shell
