// Shell::run_on_main on the headless shell, whose main thread is a thread of its own: work from
// other threads runs there and hands back its result, and a call made on the main thread itself
// runs inline, so waiting on it there never deadlocks.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "shell/headless/credential_store_headless.h"
#include "shell/headless/shell_headless.h"

namespace vorda {
namespace {

using namespace std::chrono_literals;

struct HeadlessFixture : ::testing::Test {
  shell::HeadlessShell shell{shell::Folders{}, std::make_unique<shell::MemoryCredentialStore>()};
};

TEST_F(HeadlessFixture, WorkFromAnotherThreadRunsOnTheMainThreadAndAnswers) {
  auto answer = shell.run_on_main([this] { return std::pair{shell.on_main_thread(), 42}; });
  ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(answer.get(), std::pair(true, 42));
  EXPECT_FALSE(shell.on_main_thread());
}

TEST_F(HeadlessFixture, CallOnTheMainThreadRunsInlineAndCanBeWaitedOn) {
  std::promise<int> outer;
  shell.post_to_main([&] {
    int steps = 0;
    auto inner = shell.run_on_main([&] { return ++steps; });
    // Already done before the call returned: the main thread did it itself.
    EXPECT_EQ(steps, 1);
    outer.set_value(inner.get());
  });
  auto result = outer.get_future();
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready) << "the main thread deadlocked";
  EXPECT_EQ(result.get(), 1);
}

TEST_F(HeadlessFixture, ExceptionReachesTheWaiterAndTheLoopGoesOn) {
  auto failed = shell.run_on_main([]() -> int { throw std::runtime_error("broken"); });
  EXPECT_THROW(failed.get(), std::runtime_error);
  auto after = shell.run_on_main([] { return 7; });
  ASSERT_EQ(after.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(after.get(), 7);
}

}  // namespace
}  // namespace vorda
