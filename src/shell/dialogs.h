#pragma once
// The platform's native dialogs, as far as the core opens them itself.

#include <filesystem>
#include <functional>
#include <optional>

namespace vorda::shell {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Lets the user choose a folder; `done` gets nullopt when the user cancels. Called on the main
  // thread; `done` runs on the main thread.
  virtual void pick_folder(std::function<void(std::optional<std::filesystem::path>)> done) = 0;
};

}  // namespace vorda::shell
