#pragma once
// Makes sure a search database is present and sound: keeps one that passes the quick check,
// otherwise downloads the zip, unpacks its database and removes the zip. Blocks: call it
// from a task.

#include <string>

#include "shell/app.h"
#include "support/result.h"

namespace vorda::downloads {

// Answers the destination path as text.
Result<std::string> ensure_db_from_zip(shell::App& app, const std::string& url,
                                       const std::string& zip_relative_path,
                                       const std::string& dest_relative_path);

}  // namespace vorda::downloads
