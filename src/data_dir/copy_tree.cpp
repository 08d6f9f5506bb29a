/*
 * Copies an already listed source tree into a target folder, file by file, and reports progress.
 * Each folder is made and opened before its files are copied through the descriptors of both
 * sides. The first failure ends the copy, and whatever was copied by then stays in place.
 */
#include "data_dir/copy_tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>

#include "data_dir/config_files.h"
#include "data_dir/file_copy.h"
#include "data_dir/source_walk.h"
#include "data_dir/target_folder.h"
#include "support/files.h"

namespace vorda::data_dir {
namespace {

using files::errno_text;

// A plain mkdir in the usual case of a fresh folder; create_directories for missing parents, a
// folder already there and the error text.
Status make_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0777) == 0) return {};
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(fmt::format("{}: {}", folder.string(), error_text(ec)));
  return {};
}

}  // namespace

void MoveProgress::report() {
  // Guards against unsigned wrap-around when `done_` is behind `last_`. With a step of 100 and a
  // last report at 250, 300 sends nothing and 350 does; reaching the total is reported whatever
  // the step.
  const std::uint64_t since_last = done_ > last_ ? done_ - last_ : 0;
  if (done_ != total_ && since_last < kProgressStep) return;
  last_ = done_;
  if (send_) send_(done_, total_);
}

Status copy_tree_with_progress(const SourceTree& source, const fs::path& to, MoveProgress& progress,
                               const AfterFile& after_file) {
  TargetFolder target(to);
  for (const SourceFolder& folder : source.folders) {
    if (auto made = make_folder(target.mirror(folder.relative)); !made) return made;
    if (int error_number = target.open(); error_number != 0)
      return err(fmt::format("{}: {}", target.path().string(), errno_text(error_number)));
    const fs::path from = below(source.root, folder.relative);
    // An error noted while the folder was listed stops the copy, so that its files are not
    // silently left out.
    if (!folder.error.empty()) return err(fmt::format("{}: {}", from.string(), folder.error));
    // O_PATH needs no read permission on the folder and is enough as a base for opening files by
    // name.
    files::UniqueFd from_fd(::open(from.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!from_fd) return err(fmt::format("{}: {}", from.string(), errno_text(errno)));
    for (const SourceFile& file : folder.files) {
      const char* name = file.name.c_str();
      auto copied = copy_regular_file({from_fd.get(), from, name},
                                      {target.fd(), target.path(), name}, file.mode);
      if (!copied) return std::move(copied).take_error();
      // The hook runs before the file is counted, so no report includes a file that the hook has
      // not seen.
      if (after_file) after_file(target.path() / name);
      progress.add(*copied);
      progress.report();
    }
  }
  return {};
}

}  // namespace vorda::data_dir
