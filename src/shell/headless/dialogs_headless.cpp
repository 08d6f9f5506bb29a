/*
 * Answers folder picks from a queue, first in, first out. An empty queue counts as a cancel, and
 * the callback runs after the lock is released.
 */
#include "shell/headless/dialogs_headless.h"

namespace vorda::shell {

void HeadlessDialogs::pick_folder(std::function<void(std::optional<std::filesystem::path>)> done) {
  std::optional<std::filesystem::path> answer;
  {
    std::lock_guard l(mutex_);
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    }
  }
  done(answer);
}
void HeadlessDialogs::answer_next_pick(std::optional<std::filesystem::path> answer) {
  std::lock_guard l(mutex_);
  answers_.push_back(std::move(answer));
}

}  // namespace vorda::shell
