#pragma once
// Takes the first database entry out of a zip archive under the data root. The database is
// written under a fresh temporary name beside the destination and then renamed over it, so the
// destination always holds either its old content or the whole new database.

#include <cstdint>
#include <filesystem>
#include <string>

#include "shell/app.h"
#include "support/archives.h"
#include "support/result.h"

namespace vorda::downloads {

// The destination with its extension replaced by "db.part" (addr_x.db -> addr_x.db.part): the
// base of the temporary name, which gets a random suffix.
std::filesystem::path temp_db_path(const std::filesystem::path& destination);

// The unpacking itself; blocks. Entries are opened by number in central-directory order, and
// every entry up to the first whose name ends with ".db" must open. The zip came from the
// network unsigned: past `byte_cap` unpacked bytes the database is refused, as a region archive
// would be.
Status unzip_db_blocking(const std::filesystem::path& destination,
                         const std::filesystem::path& zip_path,
                         std::uint64_t byte_cap = archives::kRegionCaps.unpacked_bytes);

// Resolves both relative paths, unpacks and answers the destination path as text. The zip is
// kept. Blocks: call it from a task (command tasks run on the blocking pool).
Result<std::string> unzip_first_db(shell::App& app, const std::string& zip_relative_path,
                                   const std::string& dest_relative_path);

}  // namespace vorda::downloads
