#pragma once
// The walk over the source of a move that its size walk and its verification share. Each
// folder's regular files are handed over with the folder's open descriptor, so that a pass
// reaches a file by its name alone instead of resolving its whole path again. A folder's subfolders
// come after its files and only the folder being read is open, so a deep tree cannot run out of
// descriptors. Links and every other kind of entry are skipped; the kinds come from the listing,
// and only a file system that leaves them out costs a stat per entry. The root's lock file is
// skipped too: it stays with its folder.

#include <filesystem>
#include <string>

#include "support/result.h"

namespace vorda::data_dir {

namespace fs = std::filesystem;

class SourcePass {
 public:
  virtual ~SourcePass() = default;
  // Before the folder at `relative` below the root (empty: the root itself) is opened.
  virtual Status enter(const fs::path& relative) = 0;
  // A regular file `name` of the folder entered last, which is open as `folder_fd` for the call.
  virtual Status file(int folder_fd, const char* name) = 0;
  // `folder` could not be opened or read to its end. An error ends the walk; success goes on
  // with the subfolders found so far.
  virtual Status unreadable(const fs::path& folder, const std::string& error) = 0;
};

// The first error of the pass ends the walk.
Status walk_source(const fs::path& root, SourcePass& pass);

// The folder at `relative` below `root`, spelled as `root / relative` but without a trailing
// separator at the root itself.
fs::path below(const fs::path& root, const fs::path& relative);

}  // namespace vorda::data_dir
