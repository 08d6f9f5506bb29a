#include "data_dir/data_root_init.h"

#include "data_dir/config_files.h"
#include "data_dir/root_lock.h"
#include "support/logging.h"
#include "support/staging.h"

namespace vorda::data_dir {

namespace fs = std::filesystem;

bool probe_writable(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return false;
  const fs::path probe = folder / ".vorda-write-probe";
  // Whatever holds the name (a probe left by a crash, a link unpacked there) goes first; the
  // probe is then made without following a link, so it can never truncate another file.
  fs::remove(probe, ec);
  if (!write_whole_file(probe, {})) return false;
  fs::remove(probe, ec);
  return true;
}

Result<fs::path> choose_root(shell::App& app, Warnings warnings) {
  // data-location.txt stays as it is, so the next start tries the saved folder again.
  auto passed_over = [warnings](const fs::path& saved, const char* why) {
    if (warnings == Warnings::log)
      log::get("data_dir")
          ->warn("Saved data directory {} {}; falling back to default",
                 log::debug_quoted(saved.string()), why);
  };
  if (auto saved = read_saved_location(app)) {
    // A relative folder would be taken from whatever working folder this start has.
    if (!saved->is_absolute())
      passed_over(*saved, "is not an absolute path");
    else if (probe_writable(*saved))
      return *saved;
    else
      passed_over(*saved, "is unavailable");
  }
  fs::path root = app.shell().folders().local_data;
  if (root.empty()) return err(kNoLocalDataFolder);
  return root;
}

Result<fs::path> init(shell::App& app) {
  auto chosen = choose_root(app, Warnings::log);
  if (!chosen) return chosen;
  const fs::path root = std::move(*chosen);

  // Failures here show later, when a module uses the folder.
  std::error_code ec;
  fs::create_directories(root, ec);
  // Taken before anything uses the root: the databases under it, the data files, a move.
  if (auto claimed = claim_data_root(app, root); !claimed) return std::move(claimed).take_error();
  for (const char* folder : kStandardFolders) fs::create_directories(root / folder, ec);

  app.data_root_cell().set(root);
  // What writers killed in an earlier run left in the folders they write to goes now, off this
  // thread: a folder of routing tiles holds many thousands of files.
  app.runtime().spawn_blocking([root] {
    for (const char* folder : kStandardFolders) staging::sweep(root / folder, staging::Depth::tree);
  });
  return root;
}

}  // namespace vorda::data_dir
