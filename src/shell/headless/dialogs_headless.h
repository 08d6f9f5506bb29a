#pragma once
// Dialogs without a display: each folder pick takes the next answer a test queued.

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>

#include "shell/dialogs.h"

namespace vorda::shell {

class HeadlessDialogs : public Dialogs {
 public:
  void pick_folder(std::function<void(std::optional<std::filesystem::path>)> done) override;
  // The answer of the next folder pick (nullopt: the user cancels).
  void answer_next_pick(std::optional<std::filesystem::path> answer);

 private:
  std::mutex mutex_;
  std::deque<std::optional<std::filesystem::path>> answers_;
};

}  // namespace vorda::shell
