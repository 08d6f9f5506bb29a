#pragma once
// Where WebKit keeps the pages' own data (local storage, IndexedDB, caches): in folders of its
// own, outside the data root. The data root is the user's to move, and its files are what the
// pages read and delete through the data-file commands and the localfile scheme; the pages'
// storage must be reachable by neither.

#include <filesystem>

#include "shell/shell.h"

namespace vorda::shell {

struct WebDataFolders {
  std::filesystem::path data;   // <state>/webkitgtk
  std::filesystem::path cache;  // <cache>/webkitgtk
};

WebDataFolders web_data_folders(const Folders& folders);

// Earlier versions kept the website data in `old` (webkitgtk in the default data root). Moves
// it to `target` once, before any web view exists: a rename on the same file system, else a
// copy under a temporary name, made durable, renamed into place, and only then the old folder
// removed. Gives the folder that WebKit is to use this time: `target`, or `old` while the move
// has failed (the next start tries again), so that the pages never meet empty storage.
std::filesystem::path adopt_old_web_data(const std::filesystem::path& old,
                                         const std::filesystem::path& target);

}  // namespace vorda::shell
