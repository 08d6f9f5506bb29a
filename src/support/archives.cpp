#include "support/archives.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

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

namespace vorda::archives {

namespace fs = std::filesystem;

namespace {

using Reader = std::unique_ptr<::archive, decltype(&archive_read_free)>;
using DiskWriter = std::unique_ptr<::archive, decltype(&archive_write_free)>;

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
struct Kept {
  std::string name;
  Kind kind;
  std::string hard_link_target;  // plain, for a hard link
};
struct Itself {};
using Judgement = std::variant<Kept, Itself, std::string>;

// The rule by the header alone; `base` (the destination, links resolved) adds what only the
// disk can tell: the caller's reserved places and where a hard link's target lies.
Judgement judge(archive_entry* entry, const Policy& policy, const fs::path* base) {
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

  Kept kept{*name, *kind.kind, {}};
  if (kept.kind == Kind::symlink) {
    std::string_view target = text_or_empty(archive_entry_symlink(entry));
    if (target.empty() || target.starts_with('/') || paths::has_parent_component(target, "/"))
      return fmt::format("the symbolic link {} to {} that leads outside", quoted(),
                         log::debug_quoted(target));
  }
  if (kept.kind == Kind::hard_link) {
    std::string_view target = text_or_empty(archive_entry_hardlink(entry));
    auto plain_target = plain_name(target);
    if (!plain_target || plain_target->empty())
      return fmt::format("the hard link {} to {} that leads outside", quoted(),
                         log::debug_quoted(target));
    kept.hard_link_target = *plain_target;
  }
  if (!base) return kept;

  auto reserved = [&](const std::string& plain) {
    return policy.reserved && policy.reserved(*base / plain);
  };
  if (reserved(kept.name) || (!kept.hard_link_target.empty() && reserved(kept.hard_link_target)))
    return fmt::format("the name {} that the application keeps for itself", quoted());
  if (kept.kind == Kind::hard_link) {
    // A second name only for a regular file of the destination's own: never a node the archive
    // could not have made itself, and nothing that a link on the way leads to.
    const auto target = *base / kept.hard_link_target;
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        !paths::stays_inside(*base, target))
      return fmt::format("the hard link {} to {} that is no file unpacked before", quoted(),
                         log::debug_quoted(text_or_empty(archive_entry_hardlink(entry))));
  }
  return kept;
}

Result<Reader> open_reader(Container container, int fd) {
  Reader in(archive_read_new(), &archive_read_free);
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
      archive_read_support_format_zip(in.get());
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

// Copies the entry's data, its length (holes included) counted against the budget.
Result<std::uint64_t> copy_data(::archive* in, ::archive* out, const Budget& budget) {
  std::uint64_t length = 0;
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return length;
    if (r < ARCHIVE_OK) return err(library_text(in));
    length = std::max(length, static_cast<std::uint64_t>(offset) + size);
    if (auto over = budget.refuses(length)) return err(*over);
    if (archive_write_data_block(out, block, size, offset) < ARCHIVE_OK)
      return err(library_text(out));
  }
}

// Removes a staged file when it goes, unless it was renamed into place.
class StagedFile {
 public:
  explicit StagedFile(fs::path path) : path_(std::move(path)) {}
  ~StagedFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  Status place(const fs::path& final_path) {
    if (::rename(path_.c_str(), final_path.c_str()) != 0) return err(files::errno_text(errno));
    path_.clear();
    return {};
  }

 private:
  fs::path path_;
};

Status unpack_entry(::archive* in, ::archive* out, archive_entry* entry, const fs::path& base,
                    const Kept& kept, std::uint64_t index, Budget& budget) {
  const auto final_path = base / kept.name;
  const bool staged = kept.kind == Kind::file;
  // Beside its place, so the rename stays on one file system; a short name, so that a long
  // entry name does not make it too long.
  const auto place =
      staged ? final_path.parent_path() / fmt::format(".vorda-unpacking-{}", index) : final_path;
  StagedFile staging(staged ? place : fs::path());
  archive_entry_set_pathname(entry, place.c_str());
  if (kept.kind == Kind::hard_link)
    archive_entry_set_hardlink(entry, (base / kept.hard_link_target).c_str());
  archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
  if (archive_write_header(out, entry) < ARCHIVE_OK) return err(library_text(out));
  if (archive_entry_size(entry) > 0) {
    auto length = copy_data(in, out, budget);
    if (!length) return std::move(length).take_error();
    budget.spend(*length);
  }
  if (archive_write_finish_entry(out) < ARCHIVE_OK) return err(library_text(out));
  if (staged)
    if (auto s = staging.place(final_path); !s)
      return err(fmt::format("{}: {}", log::debug_quoted(kept.name), s.error()));
  return {};
}

// One step of a walk over the headers: what to do with the entry, by the policy.
struct Reading {
  Budget budget;
  const Policy& policy;

  // The entry kept, nothing for one passed over, or the failure that ends the walk.
  Result<std::optional<Kept>> take(archive_entry* entry, const fs::path* base) {
    if (auto over = budget.take_entry()) return err(*over);
    auto judged = judge(entry, policy, base);
    if (std::holds_alternative<Itself>(judged)) return std::optional<Kept>();
    if (auto* why = std::get_if<std::string>(&judged)) {
      if (policy.unwanted == Unwanted::refuse) return err(fmt::format("it holds {}", *why));
      if (policy.on_skip) policy.on_skip(*why);
      return std::optional<Kept>();
    }
    auto declared = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
    if (auto over = budget.refuses(declared)) return err(*over);
    return std::optional<Kept>(std::get<Kept>(std::move(judged)));
  }
};

Failure unpack_failure(std::string text) { return Failure{Step::unpack, std::move(text)}; }

}  // namespace

std::optional<Failure> extract(const fs::path& archive, const fs::path& dest,
                               const Policy& policy) {
  // Opened before the destination is touched; the reader only learns the format later.
  auto fd = files::open_fd(archive, O_RDONLY);
  if (!fd) return Failure{Step::open, fd.error()};
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return Failure{Step::destination, ec.message()};
  // Without links on the way, so that the library's refusal of links inside the names below
  // never meets one of the user's own above the destination.
  const auto base = fs::canonical(dest, ec);
  if (ec) return Failure{Step::destination, ec.message()};

  auto in = open_reader(policy.container, fd->get());
  if (!in) return unpack_failure(in.error());
  DiskWriter out(archive_write_disk_new(), &archive_write_free);
  if (!out) return unpack_failure("out of memory");
  // Names are judged above and then made absolute below `base`, so the library's own refusal of
  // absolute names cannot be used; its refusal of links and `..` on the way stays on. Without
  // ARCHIVE_EXTRACT_PERM it drops setuid, setgid and sticky bits and applies the umask.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_UNLINK);
  Reading reading{Budget(policy.caps), policy};
  for (std::uint64_t index = 0;; ++index) {
    auto entry = next_header(in->get());
    if (!entry) return unpack_failure(entry.error());
    if (!*entry) break;
    auto kept = reading.take(*entry, &base);
    if (!kept) return unpack_failure(kept.error());
    if (!*kept) continue;  // the reader skips the entry's data at the next header
    if (auto s = unpack_entry(in->get(), out.get(), *entry, base, **kept, index, reading.budget);
        !s)
      return unpack_failure(s.error());
  }
  if (archive_write_close(out.get()) < ARCHIVE_OK) return unpack_failure(library_text(out.get()));
  return std::nullopt;
}

std::optional<Failure> walk(const fs::path& archive, const Policy& policy,
                            const std::function<bool(const Entry&)>& visit) {
  auto fd = files::open_fd(archive, O_RDONLY);
  if (!fd) return Failure{Step::open, fd.error()};
  auto in = open_reader(policy.container, fd->get());
  if (!in) return unpack_failure(in.error());
  Reading reading{Budget(policy.caps), policy};
  for (;;) {
    auto entry = next_header(in->get());
    if (!entry) return unpack_failure(entry.error());
    if (!*entry) return std::nullopt;
    auto kept = reading.take(*entry, nullptr);
    if (!kept) return unpack_failure(kept.error());
    if (!*kept) continue;
    auto size = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(*entry), 0));
    reading.budget.spend(size);
    if (!visit(Entry{(*kept)->name, (*kept)->kind, size})) return std::nullopt;
  }
}

std::string past_byte_cap_text(std::uint64_t unpacked_bytes) {
  return fmt::format("the archive unpacks to more than {}", size_text(unpacked_bytes));
}

}  // namespace vorda::archives
