/*
 * Kills a separate process in the middle of a download and checks that the file it was replacing
 * is untouched. The child program is spawned against the same data root and writes to a temporary
 * file beside the target; the test polls that file's size to choose the moment for the kill. A
 * second app then starts on the same root and must see the old file and clear away the temporary
 * one.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <optional>
#include <thread>

#include "data_dir/data_root_init.h"
#include "testkit/files.h"
#include "testkit/loopback_http_server.h"
#include "testkit/test_app.h"

extern char** environ;

namespace vorda::testkit {
namespace {

namespace fs = std::filesystem;

// 5 MiB whose pattern differs from the letters the server generates, so bytes of the new map
// written into the old file would show.
std::string old_map() {
  std::string s(5 << 20, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 7919) % 253);
  return s;
}

// The download's temporary file beside the target, once one exists.
std::optional<fs::path> in_flight(const fs::path& folder) {
  std::error_code ec;
  // A folder that cannot be opened or read sets `ec` and ends the search with no result instead of
  // an exception.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with(".map.pmtiles.part")) return it->path();
  return std::nullopt;
}

// The bytes of the download's temporary file, once one exists beside the target.
std::uint64_t bytes_in_flight(const fs::path& folder) {
  std::error_code ec;
  auto file = in_flight(folder);
  // The file can vanish between the search and the size query; that counts as 0 bytes.
  auto size = file ? fs::file_size(*file, ec) : 0;
  return ec ? 0 : size;
}

TEST(InterruptedDownload, AKillDuringARedownloadLeavesTheOldFileWhole) {
  RootedApp a;  // sets HOME and the XDG folders, which the child inherits
  const fs::path target = a.root() / "map-tiles" / "map.pmtiles";
  const std::string before = old_map();
  write_file(target, before);
  LoopbackHttpServer server;
  server.route("/map.pmtiles", {.generated_size = 8 << 20, .stall_after = 3 << 20});

  pid_t child = 0;
  const std::string root = a.root().string(), url = server.url("/map.pmtiles");
  char* argv[] = {const_cast<char*>(VORDA_DOWNLOAD_CHILD), const_cast<char*>(root.c_str()),
                  const_cast<char*>(url.c_str()), const_cast<char*>("map-tiles/map.pmtiles"),
                  nullptr};
  ASSERT_EQ(posix_spawn(&child, VORDA_DOWNLOAD_CHILD, nullptr, nullptr, argv, environ), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Waits until 3 of the 8 MiB are on disk, so the kill falls inside the transfer; the deadline
  // keeps a child that never gets there from hanging the test.
  while (bytes_in_flight(target.parent_path()) < (3u << 20) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  // A child that has already exited can still be signalled until it is waited for, so only the
  // status tells whether the kill ended it.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the download ended before it could be interrupted";

  // The next start sees the old map, byte for byte, and removes what the transfer left.
  ASSERT_TRUE(in_flight(target.parent_path()));
  // The location file points the new app at the first app's root, and must be written before
  // `init` reads it.
  TestApp restarted;
  write_file(restarted.shell().folders().config / "data-location.txt", a.root().string());
  ASSERT_TRUE(data_dir::init(restarted.app()));
  EXPECT_EQ(restarted.call("file_exists", {{"relativePath", "map-tiles/map.pmtiles"}}).text,
            "true");
  // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of map data.
  EXPECT_TRUE(read_file(target) == before) << "the old map was changed";
  // The sweep may still be running when `init` returns, hence the polling.
  const auto swept_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (in_flight(target.parent_path()) && std::chrono::steady_clock::now() < swept_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(in_flight(target.parent_path())) << "the temporary file stayed";
}

}  // namespace
}  // namespace vorda::testkit
