#pragma once
// What the size walk of a move finds in the source: every folder with its regular files, their
// sizes and kinds, in the order of the walk. The copy goes by it instead of listing and
// examining the source a second time; the verification lists the source afresh and takes the
// sizes from here wherever the listing still agrees.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vorda::data_dir {

namespace fs = std::filesystem;

struct SourceFile {
  std::string name;
  std::uint64_t size = 0;
  // st_mode; 0 when the walk could not examine the file (the copy then asks the opened file and
  // reports what stops it).
  mode_t mode = 0;
};

struct SourceFolder {
  fs::path relative;  // below the root; empty: the root itself
  std::vector<SourceFile> files;
  std::string error;  // set when the folder could not be opened or read to its end
};

struct SourceTree {
  fs::path root;
  std::vector<SourceFolder> folders;  // each folder before its subfolders
  std::uint64_t total_size = 0;       // of the files whose size is known
};

// Never fails: what cannot be read is recorded, for the copy to report.
SourceTree list_source(const fs::path& root);

}  // namespace vorda::data_dir
