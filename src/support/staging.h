#pragma once
// The temporary names under which the core writes a file before it takes its place, and the sweep
// that removes those a killed process left. A live writer holds a flock on its file (see
// files::TempFile), so a sweep removes only files that nobody is writing, and only by names that
// are the core's own:
//   ".<name>.part.<8 hex digits>"       a download, or a whole-file write, that replaces <name>
//   "<stem>.db.part", with or without ".<8 hex digits>"   a database unpacked from a zip
//   ".vorda-unpacking.<8 hex digits>"   a file unpacked from an archive (and the older
//                                       ".vorda-unpacking-<number>")
// Sizes of folders (disk usage, region sizes) leave these files out as well. Everything blocks.

#include <filesystem>
#include <string>
#include <string_view>

namespace vorda::staging {

// The base names that files::TempFile extends by a random suffix.
std::string replacing(std::string_view name);  // ".<name>.part"
inline constexpr std::string_view kUnpacking = ".vorda-unpacking";

bool is_staging_name(std::string_view name);

// How far below the folder a sweep looks; a tree deeper than this (no archive of ours is) keeps
// what lies below it.
enum class Depth { folder_only, tree };
inline constexpr int kTreeDepth = 64;

// Removes the leftovers in the open folder `folder_fd`, and with Depth::tree in the folders below
// it; links are never followed and nothing but a regular file by one of the names above that no
// writer holds is removed. Errors on the way (a folder that cannot be read) leave that part as it
// is: a sweep is tidying, never a reason for the caller to fail.
void sweep(int folder_fd, Depth depth);
void sweep(const std::filesystem::path& folder, Depth depth);

}  // namespace vorda::staging
