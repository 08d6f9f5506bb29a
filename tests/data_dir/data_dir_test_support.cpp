/*
 * Gives the data-directory tests files whose content can be recomputed, listings of a folder to
 * compare before and after, and ways to queue a move and wait for its end. The pattern writer and
 * its checker share one byte function, so a copy is checked without keeping the original. The move
 * helpers work through the test application's configuration folder and its delivered events.
 */
#include "data_dir_test_support.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>

#include "data_dir/pending_migration.h"
#include "data_dir/root_lock.h"

namespace vorda::data_dir::test {

namespace {

// The byte depends on position and salt. The product alone repeats every 256 bytes; the shifted
// term adds one per 4096-byte block, so exchanged blocks show up. With salt 1, byte 0 is 7 and
// byte 4096 is 8.
char pattern_byte(std::uint64_t i, unsigned salt) {
  return static_cast<char>((i * 131 + salt * 7 + (i >> 12)) & 0xFF);
}

}  // namespace

void write_pattern_file(const fs::path& path, std::uint64_t size, unsigned salt) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string chunk;
  // The inner loop advances i, filling chunks of up to 64 KiB; a size of 0 leaves an empty file.
  for (std::uint64_t i = 0; i < size;) {
    chunk.clear();
    for (std::uint64_t k = 0; k < (1 << 16) && i < size; ++k, ++i) chunk += pattern_byte(i, salt);
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
}

bool has_pattern(const fs::path& path, std::uint64_t size, unsigned salt) {
  std::error_code ec;
  // A missing file gives false here: file_size sets ec before it is tested.
  if (fs::file_size(path, ec) != size || ec) return false;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 16);
  std::uint64_t i = 0;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read is usually short and puts the stream in a failed state, but gcount still tells
    // how many bytes arrived, so the tail is compared too. The final check of i catches a file
    // that could not be read to its end.
    for (std::streamsize k = 0; k < in.gcount(); ++k, ++i)
      if (buffer[static_cast<std::size_t>(k)] != pattern_byte(i, salt)) return false;
  }
  return i == size;
}

fs::path config_dir(testkit::TestApp& t) { return t.shell().folders().config; }
fs::path default_root(testkit::TestApp& t) { return t.shell().folders().local_data; }

std::vector<std::pair<std::string, std::string>> user_files(
    std::vector<std::pair<std::string, std::string>> files) {
  // The database is matched by prefix, which also drops files named after it with a suffix. Names
  // are relative to the root, so one of the same name in a subfolder stays.
  std::erase_if(files, [](const auto& f) {
    return f.first.starts_with("vorda_area_study.db") || f.first == data_dir::kRootLockName;
  });
  return files;
}

std::vector<std::pair<std::string, std::string>> snapshot(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return files;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    // Folders are left out, so an empty one does not show in a comparison.
    if (!e.is_regular_file()) continue;
    auto content = maybe_read_file(e.path()).value_or("?");
    // Long contents are summarised, so that a failed comparison stays readable.
    if (content.size() > 64)
      content =
          fmt::format("{} bytes, hash {:x}", content.size(), std::hash<std::string>{}(content));
    files.emplace_back(fs::relative(e.path(), folder).string(), content);
  }
  // Directory order is unspecified; without sorting, two equal folders could compare as different.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> migration_events(testkit::TestApp& t) {
  std::vector<std::string> out;
  for (const auto& e : t.events())
    if (e.name.starts_with("migration-")) out.push_back(e.name + " " + e.payload);
  return out;
}

// True means that the move ended, not that it succeeded: either event satisfies it, and the caller
// has to look at which one came.
bool wait_for_move_end(testkit::TestApp& t, std::chrono::milliseconds limit) {
  return t.wait_for_events(
      [](const std::vector<shell::DeliveredEvent>& events) {
        return std::any_of(events.begin(), events.end(), [](const auto& e) {
          return e.name == "migration-done" || e.name == "migration-error";
        });
      },
      limit);
}

void queue_move(testkit::TestApp& t, const fs::path& from, const fs::path& to) {
  auto s = write_pending_migration(config_dir(t) / "pending-migration.json",
                                   {from.string(), to.string(), true});
  // Throws so that a test whose move was not queued fails here and not later on a move that never
  // starts.
  if (!s) throw std::runtime_error(s.error());
}

}  // namespace vorda::data_dir::test
