#include "main/localfile_root.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "support/paths.h"

namespace vorda::startup {

namespace {

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

LocalfileRoot::LocalfileRoot(std::filesystem::path root, files::UniqueFd fd,
                             boost::asio::io_context& io, Recheck recheck)
    : root_(std::move(root)), fd_(std::move(fd)), recheck_(recheck), sweep_timer_(io) {}

std::optional<LocalFile> LocalfileRoot::open(std::string_view relative) {
  if (auto file = reuse(relative)) return file;
  auto route = paths::Route::judged;
  auto opened = paths::open_data_file(root_, fd_.get(), relative, O_NONBLOCK, &route);
  if (!opened) return std::nullopt;
  files::UniqueFd fd = std::move(opened.value());
  struct stat status;
  // A descriptor the system cannot describe is served as an empty file, as it always was.
  if (::fstat(fd.get(), &status) != 0)
    return LocalFile{std::make_shared<const files::UniqueFd>(std::move(fd)), 0};
  if (!S_ISREG(status.st_mode)) return std::nullopt;
  // Only a name walked with no link on the way can be checked again, by a watch of that way or
  // a stat of that name.
  if (route == paths::Route::beneath) return keep(relative, std::move(fd), status);
  return LocalFile{std::make_shared<const files::UniqueFd>(std::move(fd)),
                   static_cast<std::uint64_t>(status.st_size)};
}

std::optional<LocalFile> LocalfileRoot::reuse(std::string_view relative) {
  std::shared_ptr<const KeptFile> found;
  {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock) return std::nullopt;
    auto it = std::find_if(kept_.begin(), kept_.end(),
                           [&](const Kept& k) { return k.file->relative == relative; });
    if (it == kept_.end()) return std::nullopt;
    it->last_use = ++uses_;
    it->used_since_sweep = true;
    found = it->file;
  }
  if (found->watch) {
    if (found->watch->quiet()) {
      const auto size = found->size;
      const files::UniqueFd* fd = &found->fd;
      return LocalFile{{std::move(found), fd}, size};
    }
    give_up(found->watch.get());
    return std::nullopt;
  }
  struct stat now;
  if (paths::stat_spelled_beneath(fd_.get(), found->spelled, now) && S_ISREG(now.st_mode) &&
      now.st_dev == found->device && now.st_ino == found->inode &&
      same_time(now.st_ctim, found->changed)) {
    const files::UniqueFd* fd = &found->fd;
    return LocalFile{{std::move(found), fd}, static_cast<std::uint64_t>(now.st_size)};
  }
  forget(found.get());
  return std::nullopt;
}

std::optional<LocalFile> LocalfileRoot::keep(std::string_view relative, files::UniqueFd fd,
                                             const struct stat& opened_status) {
  auto spelled = paths::beneath_spelling(relative);
  // Never refused in fact: the walk beneath the root took this very text.
  if (!spelled) {
    return LocalFile{std::make_shared<const files::UniqueFd>(std::move(fd)),
                     static_cast<std::uint64_t>(opened_status.st_size)};
  }
  struct stat status = opened_status;
  auto watch = recheck_ == Recheck::watch_or_stat ? current_watch() : nullptr;
  if (watch) {
    if (auto watched = watch->watch(fd_.get(), *spelled, fd.get()))
      status = *watched;
    else
      watch.reset();
  }
  auto file = std::make_shared<const KeptFile>(KeptFile{
      std::string(relative), std::move(*spelled), std::move(fd), status.st_dev, status.st_ino,
      status.st_ctim, static_cast<std::uint64_t>(status.st_size), std::move(watch)});
  LocalFile opened{{file, &file->fd}, file->size};
  Kept replaced;  // closed once the lock is given back
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock) return opened;
  auto it = std::find_if(kept_.begin(), kept_.end(),
                         [&](const Kept& k) { return k.file->relative == relative; });
  if (it == kept_.end()) {
    if (kept_.size() < kKeptFiles) {
      it = kept_.emplace(kept_.end());
    } else {
      it = std::min_element(kept_.begin(), kept_.end(),
                            [](const Kept& a, const Kept& b) { return a.last_use < b.last_use; });
    }
  }
  replaced = std::move(*it);
  *it = Kept{std::move(file), ++uses_, true};
  arm_sweep();
  lock.unlock();
  return opened;
}

void LocalfileRoot::forget(const KeptFile* file) {
  Kept gone;  // closed once the lock is given back
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock) return;  // the next request that finds it checks it again
  auto it =
      std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.file.get() == file; });
  if (it == kept_.end()) return;
  gone = std::move(*it);
  kept_.erase(it);
  lock.unlock();
}

void LocalfileRoot::give_up(const KeptFileWatch* watch) {
  std::vector<Kept> closed;  // closed once the lock is given back
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock) return;  // the next request that finds one of its files tries again
  if (watch_.get() == watch) watch_.reset();
  auto watched = std::stable_partition(kept_.begin(), kept_.end(),
                                       [&](const Kept& k) { return k.file->watch.get() != watch; });
  std::move(watched, kept_.end(), std::back_inserter(closed));
  kept_.erase(watched, kept_.end());
  lock.unlock();
}

std::shared_ptr<const KeptFileWatch> LocalfileRoot::current_watch() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock) return nullptr;  // this file is checked by its name instead
  if (!watch_ || !watch_->quiet()) watch_ = KeptFileWatch::create();
  return watch_;
}

void LocalfileRoot::arm_sweep() {
  if (sweep_armed_) return;
  sweep_armed_ = true;
  sweep_timer_.expires_after(kSweepPeriod);
  sweep_timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    if (ec) return;  // cancelled: the state is going away
    if (auto self = weak.lock()) self->sweep();
  });
}

// On a runtime thread: it may wait for a request's short hold, never the other way round.
void LocalfileRoot::sweep() {
  std::vector<Kept> closed;  // closed once the lock is given back
  std::unique_lock lock(mutex_);
  sweep_armed_ = false;
  auto idle = std::stable_partition(kept_.begin(), kept_.end(),
                                    [](const Kept& k) { return k.used_since_sweep; });
  std::move(idle, kept_.end(), std::back_inserter(closed));
  kept_.erase(idle, kept_.end());
  for (auto& k : kept_) k.used_since_sweep = false;
  if (!kept_.empty()) {
    arm_sweep();
  } else if (watch_) {
    // The watches of the files just closed go with their instance; a fresh one leaves the state
    // holding, at rest, the descriptors it held before.
    watch_ = KeptFileWatch::create();
  }
  lock.unlock();
}

}  // namespace vorda::startup
