#pragma once
// Takes the first database entry out of a zip archive under the data root. The zip is read by the
// one archive reader (support/archives.h) under the caps and rules of every archive the program
// unpacks. The database is written under a fresh temporary name beside the destination and then
// renamed over it, inside the destination's folder opened beneath the data root, so the
// destination always holds either its old content or the whole new database.

#include <filesystem>
#include <string>

#include "shell/app.h"
#include "support/archives.h"
#include "support/beneath.h"
#include "support/result.h"

namespace vorda::downloads {

// The destination with its extension replaced by "db.part" (addr_x.db -> addr_x.db.part): the
// base of the temporary name, which gets a random suffix.
std::filesystem::path temp_db_path(const std::filesystem::path& destination);

// The unpacking itself; blocks. Entries are taken in the archive's order, and every entry the
// policy keeps up to the first regular file whose name ends with ".db" must be readable (none
// encrypted). Entries the policy does not keep are skipped with a warning. The zip came from the
// network unsigned: past the caps the database is refused, as a region archive would be.
// Leftovers of a killed unpacking beside the destination go first.
Status unzip_db_blocking(const beneath::Place& destination, int zip_fd, archives::Caps caps);

// Resolves both relative paths, unpacks and answers the destination path as text. The zip is
// kept. Blocks: call it from a task (command tasks run on the blocking pool).
Result<std::string> unzip_first_db(shell::App& app, const std::string& zip_relative_path,
                                   const std::string& dest_relative_path);

}  // namespace vorda::downloads
