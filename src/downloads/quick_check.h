#pragma once
// SQLite's quick integrity check on a database file, opened read-only without creating it.

#include <filesystem>

namespace vorda::downloads {

inline constexpr const char* kQuickCheckQuery = "PRAGMA quick_check(1)";

// True when the first answer row says "ok" (any ASCII letter case); false on any failure.
// Blocks; run it on the blocking pool.
bool sqlite_quick_check(const std::filesystem::path& database);

}  // namespace vorda::downloads
