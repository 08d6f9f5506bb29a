#pragma once
// The copy and verification of a data root, run on the blocking pool by the move task. Symbolic
// links are skipped everywhere: only folders and regular files move. The size walk is
// list_source (source_tree.h); its record carries the copy and the verification.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "data_dir/source_tree.h"
#include "support/result.h"

namespace vorda::data_dir {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kProgressStep = 8ull * 1024 * 1024;

// The byte counters of one move and the rule that limits its progress events: an event when
// `done` reaches `total`, or when `done` has grown by 8 MiB since the last event.
class MoveProgress {
 public:
  using Sender = std::function<void(std::uint64_t done, std::uint64_t total)>;
  MoveProgress(std::uint64_t total, Sender send) : total_(total), send_(std::move(send)) {}

  void add(std::uint64_t bytes) { done_ += bytes; }
  void report();
  std::uint64_t done() const { return done_; }
  std::uint64_t total() const { return total_; }

 private:
  std::uint64_t last_ = 0;
  std::uint64_t done_ = 0;
  std::uint64_t total_;
  Sender send_;
};

// Called after each file that the copy has written (tests slow the copy down with it).
using AfterFile = std::function<void(const fs::path& target)>;

// Copies the files that `source` lists into `to`, folder by folder, replacing files already
// there, and reports progress after each file. The error is the first file-system failure,
// including a folder that the listing could not read.
Status copy_tree_with_progress(const SourceTree& source, const fs::path& to, MoveProgress& progress,
                               const AfterFile& after_file = {});

// Lists `from` again: every regular file must be present at the target as a regular file of
// its present size. nullopt when the copy is complete, else the first problem.
std::optional<std::string> verify_copy(const fs::path& from, const fs::path& to);

}  // namespace vorda::data_dir
