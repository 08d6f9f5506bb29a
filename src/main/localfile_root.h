#pragma once
// The data root as the localfile scheme reads it: a descriptor of the root folder to open files
// beneath, and the few files it opened last, kept open for the next requests. A map renderer
// asks for range after range of the same archives, and in a virtual machine the open, stat and
// close of each request cost more than its read.
//
// A kept file is served again only when nothing can have changed on the way to it: its watch
// (see KeptFileWatch) has queued no event, or, where the file system cannot be watched, a stat
// of its name beneath the root, not following a link in the last component, shows the very file
// held open (device, inode and change time). A file replaced, renamed, deleted or swapped for a
// link is opened afresh, and as the held descriptor keeps its inode alive, no other file can turn
// up under that inode meanwhile. A file rewritten in place is served as it is now, with its size
// of now.
//
// Thread-safe: any thread may open through it, several at once, and none ever waits for
// another: a request that finds the list busy opens its file afresh. A file unused for a
// sweep period is closed on a runtime thread, so that a deleted archive gives its space back.

#include <sys/stat.h>
#include <sys/types.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/localfile_watch.h"
#include "support/files.h"

namespace vorda::startup {

// A regular file as one request finds it: its descriptor, shared with the answers that read it,
// and its size at the time of the request.
struct LocalFile {
  std::shared_ptr<const files::UniqueFd> fd;
  std::uint64_t size = 0;
};

class LocalfileRoot : public std::enable_shared_from_this<LocalfileRoot> {
 public:
  // How a kept file is checked before it is served again: by a watch where its file system
  // allows one, else by a stat of its name; or always by the stat.
  enum class Recheck { watch_or_stat, stat };

  // `fd` is a descriptor of `root` from paths::open_root; without one, every file is judged by
  // the full path rule and nothing is kept.
  LocalfileRoot(std::filesystem::path root, files::UniqueFd fd, boost::asio::io_context& io,
                Recheck recheck = Recheck::watch_or_stat);

  const std::filesystem::path& root() const { return root_; }

  // The regular file `relative` names inside the root, or nothing when no file there may be
  // served (missing, outside the root, reserved, not a regular file). O_NONBLOCK keeps a FIFO
  // from holding the call.
  std::optional<LocalFile> open(std::string_view relative);

  // Enough for the archives, styles and fonts of a map view; the least recently used goes.
  static constexpr std::size_t kKeptFiles = 16;
  // A kept file unused for a whole period is closed at its end.
  static constexpr std::chrono::seconds kSweepPeriod{1};

 private:
  // What a request needs of a kept file, shared with the answers that read it: they hold the
  // descriptor through it, and the check reads it after the list's lock is given back.
  struct KeptFile {
    std::string relative;  // as requested
    std::string spelled;   // as the system is asked about it again
    files::UniqueFd fd;
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};
    std::uint64_t size = 0;                      // while watched: its size, which no write changed
    std::shared_ptr<const KeptFileWatch> watch;  // null: checked by a stat of its name
  };
  struct Kept {
    std::shared_ptr<const KeptFile> file;
    std::uint64_t last_use = 0;
    bool used_since_sweep = false;
  };

  std::optional<LocalFile> reuse(std::string_view relative);
  std::optional<LocalFile> keep(std::string_view relative, files::UniqueFd fd,
                                const struct stat& opened_status);
  void forget(const KeptFile* file);
  void give_up(const KeptFileWatch* watch);
  std::shared_ptr<const KeptFileWatch> current_watch();
  void arm_sweep();  // under mutex_
  void sweep();

  const std::filesystem::path root_;
  const files::UniqueFd fd_;
  const Recheck recheck_;

  std::mutex mutex_;  // guards the fields below; never waited for on a request's way
  std::vector<Kept> kept_;
  // Where new files are watched; replaced after its first event, and once no file is kept, so
  // that the watches of files long closed go with it.
  std::shared_ptr<const KeptFileWatch> watch_;
  std::uint64_t uses_ = 0;
  boost::asio::steady_timer sweep_timer_;
  bool sweep_armed_ = false;
};

}  // namespace vorda::startup
