// Jobs posted to a GLib main context that another thread runs: every job runs once, in the order
// posted, and sees what the posting thread wrote before it posted. The context is kept busy, so
// its thread takes new sources without waiting on its wake-up descriptor: GLib's hand-off then
// passes only through its own locks, and under ThreadSanitizer the job's hand-off must still be
// seen (a report ends the test).

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "shell/posted_job.h"

namespace vorda {
namespace {

TEST(PostedJob, JobsRunOnceInOrderAndSeeWhatThePosterWrote) {
  GMainContext* context = g_main_context_new();
  GSource* busy = g_idle_source_new();
  g_source_set_callback(
      busy, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(busy, context);
  std::atomic<bool> stop{false};
  std::vector<int> seen;  // the loop thread's alone until it is joined
  std::thread loop([&] {
    g_main_context_push_thread_default(context);
    while (!stop.load()) g_main_context_iteration(context, FALSE);
    g_main_context_pop_thread_default(context);
  });

  constexpr int kJobs = 2000;
  std::vector<std::unique_ptr<int>> written;
  for (int i = 0; i < kJobs; ++i) {
    written.push_back(std::make_unique<int>(i));
    int* value = written.back().get();
    g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, shell::PostedJob::run,
                               shell::PostedJob::make([&seen, value] { seen.push_back(*value); }),
                               shell::PostedJob::free);
  }
  g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, shell::PostedJob::run,
                             shell::PostedJob::make([&stop] { stop = true; }),
                             shell::PostedJob::free);
  loop.join();
  g_source_destroy(busy);
  g_source_unref(busy);
  g_main_context_unref(context);

  std::vector<int> expected(kJobs);
  for (int i = 0; i < kJobs; ++i) expected[i] = i;
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace vorda
