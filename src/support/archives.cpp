#include "support/archives.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <variant>
#include <vector>

#include "support/files.h"
#include "support/logging.h"
#include "support/paths.h"
#include "support/staging.h"

namespace vorda::archives {

namespace fs = std::filesystem;

namespace {

using ReadHandle = std::unique_ptr<::archive, decltype(&archive_read_free)>;

constexpr std::size_t kReadBlock = 1 << 16;

// The library's texts may carry entry names; they reach answers and log lines escaped.
std::string library_text(::archive* a) {
  const char* text = archive_error_string(a);
  return text ? log::printable(text) : "unknown archive error";
}

std::string size_text(std::uint64_t bytes) {
  if (bytes != 0 && bytes % (1ull << 30) == 0) return fmt::format("{} GiB", bytes >> 30);
  if (bytes != 0 && bytes % (1ull << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  if (bytes != 0 && bytes % (1ull << 10) == 0) return fmt::format("{} KiB", bytes >> 10);
  return fmt::format("{} bytes", bytes);
}

// What is left of the entry count and of the unpacked bytes.
class Budget {
 public:
  explicit Budget(Caps caps) : caps_(caps) {}

  std::optional<std::string> take_entry() {
    if (++entries_ > caps_.entries)
      return fmt::format("the archive holds more than {} entries", caps_.entries);
    return std::nullopt;
  }
  // Whether `bytes` more would pass the byte cap.
  std::optional<std::string> refuses(std::uint64_t bytes) const {
    if (bytes > caps_.unpacked_bytes - bytes_) return past_byte_cap_text(caps_.unpacked_bytes);
    return std::nullopt;
  }
  void spend(std::uint64_t bytes) { bytes_ += bytes; }

 private:
  Caps caps_;
  std::uint64_t entries_ = 0;
  std::uint64_t bytes_ = 0;
};

// The name below the destination, lexically: nothing when it is absolute or climbs above it;
// "" when it names the destination itself.
std::optional<std::string> plain_name(std::string_view name) {
  if (name.starts_with('/')) return std::nullopt;
  std::vector<std::string_view> steps;
  while (!name.empty()) {
    auto slash = name.find('/');
    auto step = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (step.empty() || step == ".") continue;
    if (step == "..") {
      if (steps.empty()) return std::nullopt;
      steps.pop_back();
      continue;
    }
    steps.push_back(step);
  }
  std::string plain;
  for (auto step : steps) {
    if (!plain.empty()) plain += '/';
    plain += step;
  }
  return plain;
}

// The kind as the policy tells kinds apart, with the words for one it does not keep.
struct KindOf {
  std::optional<Kind> kind;  // nothing: a FIFO, socket, device or unknown kind
  std::string_view words;
};
KindOf kind_of(archive_entry* entry) {
  if (archive_entry_hardlink(entry)) return {Kind::hard_link, "hard link"};
  static constexpr std::pair<mode_t, KindOf> kByType[] = {
      {AE_IFREG, {Kind::file, "file"}},
      {AE_IFDIR, {Kind::folder, "folder"}},
      {AE_IFLNK, {Kind::symlink, "symbolic link"}},
      {AE_IFIFO, {std::nullopt, "FIFO"}},
      {AE_IFCHR, {std::nullopt, "character device"}},
      {AE_IFBLK, {std::nullopt, "block device"}},
      {AE_IFSOCK, {std::nullopt, "socket"}},
  };
  const auto type = archive_entry_filetype(entry);
  for (const auto& [t, kind] : kByType)
    if (t == type) return kind;
  return {std::nullopt, "entry of unknown kind"};
}

const char* text_or_empty(const char* text) { return text ? text : ""; }

// An entry the policy keeps, by its plain name; or the destination itself; or why not.
struct Itself {};
using Judgement = std::variant<Entry, Itself, std::string>;

// The rule by the header alone; what only the disk can tell (the caller's reserved names, where
// a hard link's target lies) is asked as the entry is written.
Judgement judge(archive_entry* entry, const Policy& policy) {
  std::string_view raw = text_or_empty(archive_entry_pathname(entry));
  // Made only for an entry that is turned away: most entries are kept.
  const auto quoted = [raw] { return log::debug_quoted(raw); };
  if (raw.empty()) return std::string("an entry without a name");
  auto name = plain_name(raw);
  if (!name) {
    if (raw.starts_with('/')) return fmt::format("the absolute name {}", quoted());
    return fmt::format("the name {} that climbs out with `..`", quoted());
  }
  auto kind = kind_of(entry);
  if (name->empty()) {
    if (kind.kind == Kind::folder) return Itself{};
    return std::string("an entry without a name");
  }
  const bool kept_kind = kind.kind == Kind::file || kind.kind == Kind::folder ||
                         (kind.kind == Kind::symlink && policy.keep_symlinks) ||
                         (kind.kind == Kind::hard_link && policy.keep_hard_links);
  if (!kept_kind) return fmt::format("the {} {}", kind.words, quoted());

  Entry kept{.name = *name,
             .kind = *kind.kind,
             .size = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0)),
             .permissions = static_cast<mode_t>(archive_entry_perm(entry) & 0777),
             .encrypted = archive_entry_is_encrypted(entry) != 0};
  if (archive_entry_mtime_is_set(entry))
    kept.modified = timespec{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
  if (kept.kind == Kind::symlink) {
    std::string_view target = text_or_empty(archive_entry_symlink(entry));
    if (target.empty() || target.starts_with('/') || paths::has_parent_component(target, "/"))
      return fmt::format("the symbolic link {} to {} that leads outside", quoted(),
                         log::debug_quoted(target));
    kept.link_target = target;
  }
  if (kept.kind == Kind::hard_link) {
    std::string_view target = text_or_empty(archive_entry_hardlink(entry));
    auto plain_target = plain_name(target);
    if (!plain_target || plain_target->empty())
      return fmt::format("the hard link {} to {} that leads outside", quoted(),
                         log::debug_quoted(target));
    kept.link_target = *plain_target;
  }
  return kept;
}

Result<ReadHandle> open_reader(Container container, int fd) {
  ReadHandle in(archive_read_new(), &archive_read_free);
  if (!in) return err("out of memory");
  switch (container) {
    case Container::tar:
      archive_read_support_format_tar(in.get());
      break;
    case Container::gzip_tar:
      archive_read_support_filter_gzip(in.get());
      archive_read_support_format_tar(in.get());
      break;
    case Container::zip:
      archive_read_support_format_zip_seekable(in.get());
      break;
  }
  if (archive_read_open_fd(in.get(), fd, kReadBlock) != ARCHIVE_OK)
    return err(library_text(in.get()));
  return in;
}

// The next header; nothing at the end of the archive.
Result<archive_entry*> next_header(::archive* in) {
  archive_entry* entry = nullptr;
  int r = archive_read_next_header(in, &entry);
  if (r == ARCHIVE_EOF) return static_cast<archive_entry*>(nullptr);
  if (r < ARCHIVE_WARN) return err(library_text(in));
  return entry;
}

Status write_at(int fd, const char* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(files::errno_text(errno));
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::string quoted_failure(const std::string& name, int error_number) {
  return fmt::format("{}: {}", log::debug_quoted(name), files::errno_text(error_number));
}

}  // namespace

struct Reader::State {
  ReadHandle in{nullptr, &archive_read_free};
  Policy policy;
  Budget budget{policy.caps};
  std::uint64_t uncopied = 0;  // the declared size of the last entry, until its data is copied

  // The entry kept, nothing for one passed over, or the failure that ends the pass.
  Result<std::optional<Entry>> take(archive_entry* entry) {
    if (auto over = budget.take_entry()) return err(*over);
    auto judged = judge(entry, policy);
    if (std::holds_alternative<Itself>(judged)) return std::optional<Entry>();
    if (auto* why = std::get_if<std::string>(&judged)) {
      if (policy.unwanted == Unwanted::refuse) return err(fmt::format("it holds {}", *why));
      if (policy.on_skip) policy.on_skip(*why);
      return std::optional<Entry>();
    }
    auto kept = std::get<Entry>(std::move(judged));
    if (auto over = budget.refuses(kept.size)) return err(*over);
    return std::optional<Entry>(std::move(kept));
  }
};

Reader::Reader(std::unique_ptr<State> state) : state_(std::move(state)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

Result<Reader> Reader::open(int archive_fd, Policy policy) {
  auto in = open_reader(policy.container, archive_fd);
  if (!in) return std::move(in).take_error();
  return Reader(std::make_unique<State>(State{std::move(*in), std::move(policy)}));
}

Result<std::optional<Entry>> Reader::next() {
  State& s = *state_;
  s.budget.spend(std::exchange(s.uncopied, 0));
  for (;;) {
    auto entry = next_header(s.in.get());
    if (!entry) return std::move(entry).take_error();
    if (!*entry) return std::optional<Entry>();
    auto kept = s.take(*entry);
    if (!kept || *kept) {
      if (kept && *kept) s.uncopied = (*kept)->size;
      return kept;
    }
  }
}

Result<std::uint64_t> Reader::copy_data(int fd) {
  State& s = *state_;
  const std::uint64_t declared = std::exchange(s.uncopied, 0);
  std::uint64_t length = 0;
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r = archive_read_data_block(s.in.get(), &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_OK) return err(library_text(s.in.get()));
    length = std::max(length, static_cast<std::uint64_t>(offset) + size);
    if (auto over = s.budget.refuses(length)) return err(*over);
    if (auto w =
            write_at(fd, static_cast<const char*>(block), size, static_cast<std::uint64_t>(offset));
        !w)
      return std::move(w).take_error();
  }
  // A sparse file's last hole: the header's length holds it.
  if (declared > length) {
    if (::ftruncate(fd, static_cast<off_t>(declared)) != 0) return err(files::errno_text(errno));
    length = declared;
  }
  s.budget.spend(length);
  return length;
}

namespace {

// Puts a link in the place of whatever holds its name (a folder only when it is empty).
Status link_in_place(const beneath::Place& at, const std::function<int()>& make) {
  if (make() == 0) return {};
  if (errno != EEXIST) return err(quoted_failure(at.name, errno));
  if (!at.remove(0) && !(errno == EISDIR && at.remove(AT_REMOVEDIR)))
    return err(quoted_failure(at.name, errno));
  if (make() != 0) return err(quoted_failure(at.name, errno));
  return {};
}

Status make_folder(const beneath::Place& at, mode_t permissions) {
  // The owner keeps the right to fill it: later entries go below.
  const mode_t mode = permissions | 0700;
  if (::mkdirat(at.folder.get(), at.name.c_str(), mode) == 0) return {};
  if (errno != EEXIST) return err(quoted_failure(at.name, errno));
  struct stat info {};
  if (at.stat(info, false) && S_ISDIR(info.st_mode)) return {};
  if (!at.remove(0) || ::mkdirat(at.folder.get(), at.name.c_str(), mode) != 0)
    return err(quoted_failure(at.name, errno));
  return {};
}

Status unpack_file(Reader& reader, const beneath::Place& at, const Entry& entry) {
  // Beside its place, so the rename stays in one folder; a short name, so that a long entry name
  // does not make it too long.
  auto staged = files::TempFile::create_in(at.folder.get(), staging::kUnpacking, entry.permissions);
  if (!staged) return err(fmt::format("{}: {}", log::debug_quoted(entry.name), staged.error()));
  if (auto length = reader.copy_data(staged->fd()); !length) return std::move(length).take_error();
  if (entry.modified) {
    const timespec times[2] = {{0, UTIME_OMIT}, *entry.modified};
    ::futimens(staged->fd(), times);
  }
  if (auto s = staged->commit_at(at.folder.get(), at.name); !s)
    return err(fmt::format("{}: {}", log::debug_quoted(entry.name), s.error()));
  return {};
}

// The entry written below `dest_fd`; nothing, or why the policy does not keep it after all.
Result<std::optional<std::string>> unpack_entry(Reader& reader, int dest_fd, const Entry& entry,
                                                const Policy& policy) {
  using Why = std::optional<std::string>;
  const beneath::Walk walk{
      .links = beneath::Links::none, .make_folders = true, .guard = policy.reserved};
  auto kept_for_itself = [&] {
    return Why(fmt::format("the name {} that the application keeps for itself",
                           log::debug_quoted(entry.name)));
  };
  auto at = beneath::place(dest_fd, entry.name, walk);
  if (!at) {
    if (at.error == beneath::kGuarded) return kept_for_itself();
    if (at.error == ELOOP || at.error == EXDEV)
      return Why(fmt::format("the name {} that leads through a symbolic link",
                             log::debug_quoted(entry.name)));
    return err(quoted_failure(entry.name, at.error));
  }
  switch (entry.kind) {
    case Kind::folder:
      if (auto s = make_folder(*at, entry.permissions); !s) return std::move(s).take_error();
      return Why();
    case Kind::file:
      if (auto s = unpack_file(reader, *at, entry); !s) return std::move(s).take_error();
      return Why();
    case Kind::symlink: {
      auto s = link_in_place(*at, [&] {
        return ::symlinkat(entry.link_target.c_str(), at->folder.get(), at->name.c_str());
      });
      if (!s) return std::move(s).take_error();
      return Why();
    }
    case Kind::hard_link: {
      // A second name only for a regular file of the destination's own: never a node the archive
      // could not have made itself, and nothing that a link on the way leads to.
      auto target = beneath::place(dest_fd, entry.link_target,
                                   {.links = beneath::Links::none, .guard = policy.reserved});
      if (!target && target.error == beneath::kGuarded) return kept_for_itself();
      struct stat info {};
      if (!target || !target->stat(info, false) || !S_ISREG(info.st_mode))
        return Why(fmt::format("the hard link {} to {} that is no file unpacked before",
                               log::debug_quoted(entry.name),
                               log::debug_quoted(entry.link_target)));
      auto s = link_in_place(*at, [&] {
        return ::linkat(target->folder.get(), target->name.c_str(), at->folder.get(),
                        at->name.c_str(), 0);
      });
      if (!s) return std::move(s).take_error();
      return Why();
    }
  }
  return Why();
}

Failure unpack_failure(std::string text) { return Failure{Step::unpack, std::move(text)}; }

}  // namespace

std::optional<Failure> extract(int archive_fd, int dest_fd, const Policy& policy) {
  staging::sweep(dest_fd, staging::Depth::tree);
  auto reader = Reader::open(archive_fd, policy);
  if (!reader) return unpack_failure(reader.error());
  for (;;) {
    auto entry = reader->next();
    if (!entry) return unpack_failure(entry.error());
    if (!*entry) return std::nullopt;
    auto why = unpack_entry(*reader, dest_fd, **entry, policy);
    if (!why) return unpack_failure(why.error());
    if (!*why) continue;
    if (policy.unwanted == Unwanted::refuse)
      return unpack_failure(fmt::format("it holds {}", **why));
    if (policy.on_skip) policy.on_skip(**why);
  }
}

std::optional<Failure> extract(const fs::path& archive, const fs::path& dest,
                               const Policy& policy) {
  // Opened before the destination is touched; the reader only learns the format later.
  auto fd = files::open_fd(archive, O_RDONLY);
  if (!fd) return Failure{Step::open, fd.error()};
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return Failure{Step::destination, ec.message()};
  // The destination itself may be a link its owner chose; below it, none is followed.
  files::UniqueFd dest_fd(::open(dest.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dest_fd) return Failure{Step::destination, files::errno_text(errno)};
  return extract(fd->get(), dest_fd.get(), policy);
}

std::optional<Failure> walk(const fs::path& archive, const Policy& policy,
                            const std::function<bool(const Entry&)>& visit) {
  auto fd = files::open_fd(archive, O_RDONLY);
  if (!fd) return Failure{Step::open, fd.error()};
  auto reader = Reader::open(fd->get(), policy);
  if (!reader) return unpack_failure(reader.error());
  for (;;) {
    auto entry = reader->next();
    if (!entry) return unpack_failure(entry.error());
    if (!*entry || !visit(**entry)) return std::nullopt;
  }
}

std::string past_byte_cap_text(std::uint64_t unpacked_bytes) {
  return fmt::format("the archive unpacks to more than {}", size_text(unpacked_bytes));
}

}  // namespace vorda::archives
