#include "data_dir/root_lock.h"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>

#include "support/file_lock.h"
#include "support/identity.h"
#include "support/logging.h"

namespace vorda::data_dir {
namespace {

namespace fs = std::filesystem;

// The roots this process holds, by their folder with links resolved. A managed state, so the
// locks last as long as the process.
struct RootLocks {
  std::mutex mutex;
  std::map<fs::path, files::FileLock> held;
};

// Links resolved, so that one folder under two spellings is one root.
fs::path resolved(const fs::path& root) {
  std::error_code ec;
  fs::path folder = fs::canonical(root, ec);
  return ec ? root : folder;
}

RootLocks& root_locks(shell::App& app) {
  // The first registration wins, so claims on two threads share one record.
  app.states().manage(std::make_shared<RootLocks>());
  return *app.states().find<RootLocks>();
}

}  // namespace

std::string root_in_use_text(const fs::path& root) {
  return fmt::format("The data directory {} is in use by another {} process", root.string(),
                     identity::kProductName);
}

Result<bool> claim_data_root(shell::App& app, const fs::path& root) {
  const fs::path folder = resolved(root);
  RootLocks& locks = root_locks(app);
  std::lock_guard lock(locks.mutex);
  if (locks.held.count(folder)) return false;
  auto taken = files::FileLock::try_take(folder / kRootLockName);
  if (!taken) {
    log::get("data_dir")
        ->warn("Data directory {} cannot be locked ({}); another process could use it too",
               log::debug_quoted(folder.string()), log::printable(taken.error()));
    return false;
  }
  if (!*taken) {
    const std::string text = root_in_use_text(root);
    log::get("data_dir")->error("{}", log::printable(text));
    return err(text);
  }
  locks.held.emplace(folder, std::move(**taken));
  return true;
}

void release_data_root(shell::App& app, const fs::path& root) {
  const fs::path folder = resolved(root);
  RootLocks& locks = root_locks(app);
  std::lock_guard lock(locks.mutex);
  auto it = locks.held.find(folder);
  if (it == locks.held.end()) return;
  // Removed while still locked: a process that opened it meanwhile finds the name gone and
  // takes the lock of whatever the name holds next.
  std::error_code ec;
  if (it->second.made_file()) fs::remove(folder / kRootLockName, ec);
  locks.held.erase(it);
}

}  // namespace vorda::data_dir
