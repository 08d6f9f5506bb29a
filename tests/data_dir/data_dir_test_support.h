#pragma once
// Helpers of the data-directory tests: files of known content, the configuration files, and
// waiting for the end of a move.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "testkit/files.h"
#include "testkit/test_app.h"

namespace vorda::data_dir::test {

namespace fs = std::filesystem;
using testkit::maybe_read_file;
using testkit::write_file;

// A file whose bytes follow from its size and a salt, so a copy can be checked byte for byte.
void write_pattern_file(const fs::path& path, std::uint64_t size, unsigned salt = 1);
bool has_pattern(const fs::path& path, std::uint64_t size, unsigned salt = 1);

fs::path config_dir(testkit::TestApp& t);
fs::path default_root(testkit::TestApp& t);

// Every regular file below `folder` (relative path -> content, long contents summarised), for
// before/after comparisons.
std::vector<std::pair<std::string, std::string>> snapshot(const fs::path& folder);
// A snapshot without the area-study database and the root's lock, which opening the data layer
// creates in the root that stays in use.
std::vector<std::pair<std::string, std::string>> user_files(
    std::vector<std::pair<std::string, std::string>> files);

// The migration-* events delivered so far, as "name payload" lines.
std::vector<std::string> migration_events(testkit::TestApp& t);

// Waits until migration-done or migration-error has been delivered; false on time-out.
bool wait_for_move_end(testkit::TestApp& t,
                       std::chrono::milliseconds limit = std::chrono::seconds(60));

// Queues a move as an earlier run would have, for a fresh start of `t`.
void queue_move(testkit::TestApp& t, const fs::path& from, const fs::path& to);

}  // namespace vorda::data_dir::test
