// The one archive extractor, over tar (plain and gzip) and zip, into a temporary folder with a
// folder "outside" beside the destination that holds a file "secret". The first byte picks the
// container and the policy (links kept or not, unwanted entries skipped or refused); the rest is
// the archive. Beyond no fault: nothing is written outside the destination; the secret is
// untouched; no kept entry has setuid, setgid or sticky bits; a kept symbolic link points down,
// relative and without "..", and only when the policy keeps them; the header walk names only
// plain relative names; the caps hold. A zip is also read as the database unpacking reads it:
// entry by entry up to the first file named "*.db", whose data is copied into a file of its own
// within the byte cap.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fuzz_check.h"
#include "support/archives.h"
#include "support/files.h"

namespace fs = std::filesystem;
namespace archives = vorda::archives;

namespace {

constexpr std::string_view kSecret = "secret text";
constexpr archives::Caps kCaps{64, 1 << 20};

struct Place {
  fs::path top, archive, copied, dest, outside;
  Place() {
    std::string pattern = (fs::temp_directory_path() / "vorda-fuzz-archive-XXXXXX").string();
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    top = fs::canonical(pattern);
    archive = top / "input.archive";
    copied = top / "copied.db";
    dest = top / "dest";
    outside = top / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "secret") << kSecret;
  }
  ~Place() {
    std::error_code ec;
    fs::remove_all(top, ec);
  }
};

bool plain_relative(const fs::path& name) {
  if (name.empty() || name.is_absolute()) return false;
  for (const auto& part : name)
    if (part == ".." || part == "." || part.empty()) return false;
  return true;
}

bool leads_down(const fs::path& target) {
  if (target.empty() || target.is_absolute()) return false;
  for (const auto& part : target)
    if (part == "..") return false;
  return true;
}

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Everything in the temporary folder is one of its own three, or below the destination.
void check_tree(const Place& place, const archives::Policy& policy) {
  const ino_t secret_inode = inode_of(place.outside / "secret");
  const ino_t archive_inode = inode_of(place.archive);
  for (const auto& e : fs::directory_iterator(place.top))
    FUZZ_CHECK(e.path() == place.archive || e.path() == place.copied || e.path() == place.dest ||
               e.path() == place.outside);
  for (const auto& e : fs::recursive_directory_iterator(place.outside))
    FUZZ_CHECK(e.path() == place.outside / "secret");
  std::ifstream secret(place.outside / "secret");
  std::string text((std::istreambuf_iterator<char>(secret)), {});
  FUZZ_CHECK(text == kSecret);
  if (!fs::exists(fs::symlink_status(place.dest))) return;
  FUZZ_CHECK(fs::is_directory(fs::symlink_status(place.dest)));
  for (const auto& e : fs::recursive_directory_iterator(place.dest)) {
    const auto status = e.symlink_status();
    if (fs::is_symlink(status)) {
      FUZZ_CHECK(policy.keep_symlinks);
      FUZZ_CHECK(leads_down(fs::read_symlink(e.path())));
      continue;
    }
    FUZZ_CHECK(fs::is_regular_file(status) || fs::is_directory(status));
    struct stat st {};
    FUZZ_CHECK(lstat(e.path().c_str(), &st) == 0);
    FUZZ_CHECK((st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0);
    // A hard link never reaches a file outside the destination.
    FUZZ_CHECK(st.st_ino != secret_inode && st.st_ino != archive_inode);
  }
}

// The database zip's pass: names plain, the copy within the byte cap, the entry count too.
void read_first_database(const Place& place, const archives::Policy& policy) {
  vorda::files::UniqueFd in(::open(place.archive.c_str(), O_RDONLY | O_CLOEXEC));
  FUZZ_CHECK(in);
  auto reader = archives::Reader::open(in.get(), policy);
  if (!reader) return;
  std::uint64_t entries = 0;
  for (;;) {
    auto entry = reader->next();
    if (!entry || !*entry) return;
    FUZZ_CHECK(plain_relative((*entry)->name));
    FUZZ_CHECK(++entries <= kCaps.entries);
    if ((*entry)->encrypted) return;
    if ((*entry)->kind != archives::Kind::file || !(*entry)->name.ends_with(".db")) continue;
    vorda::files::UniqueFd out(
        ::open(place.copied.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    FUZZ_CHECK(out);
    auto length = reader->copy_data(out.get());
    struct stat st {};
    FUZZ_CHECK(::fstat(out.get(), &st) == 0);
    FUZZ_CHECK(static_cast<std::uint64_t>(st.st_size) <= kCaps.unpacked_bytes);
    if (length) FUZZ_CHECK(*length == static_cast<std::uint64_t>(st.st_size));
    ::unlink(place.copied.c_str());
    return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const Place place;
  constexpr archives::Container kContainers[] = {
      archives::Container::tar, archives::Container::gzip_tar, archives::Container::zip};
  archives::Policy policy;
  policy.container = kContainers[data[0] % 3];
  policy.caps = kCaps;
  policy.keep_symlinks = data[0] & 4;
  policy.keep_hard_links = data[0] & 8;
  policy.unwanted = data[0] & 16 ? archives::Unwanted::skip : archives::Unwanted::refuse;
  policy.on_skip = [](const std::string&) {};
  {
    std::ofstream out(place.archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }

  std::uint64_t walked = 0, declared = 0;
  archives::walk(place.archive, policy, [&](const archives::Entry& entry) {
    FUZZ_CHECK(plain_relative(entry.name));
    ++walked;
    declared += entry.size;
    return true;
  });
  FUZZ_CHECK(walked <= kCaps.entries && declared <= kCaps.unpacked_bytes);

  if (policy.container == archives::Container::zip) read_first_database(place, policy);

  archives::extract(place.archive, place.dest, policy);
  check_tree(place, policy);
  std::error_code ec;
  fs::remove_all(place.dest, ec);
  return 0;
}
