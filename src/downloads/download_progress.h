#pragma once
// The `download-to-file-progress` event: its payload and the rule for how often a running
// download reports (once per whole percent with a known length, once per 4 MiB without).

#include <cstdint>
#include <string_view>

#include "shell/app.h"
#include "support/json.h"

namespace vorda::downloads {

inline constexpr const char* kDownloadToFileProgress = "download-to-file-progress";
inline constexpr std::uint64_t kProgressStepWithoutTotal = 4'194'304;

// downloaded ÷ total × 100, unrounded; 0 without a total.
double progress_percent(std::uint64_t downloaded, std::uint64_t total);

json::Json progress_payload(std::uint64_t total, std::string_view relative_path,
                            std::uint64_t downloaded, std::string_view status);

// Sends the event to every window; a failure to send is ignored.
void emit_download_to_file_progress(shell::App& app, std::uint64_t total,
                                    std::string_view relative_path, std::uint64_t downloaded,
                                    std::string_view status);

// Decides, after each chunk, whether the running count is reported.
class ProgressRule {
 public:
  explicit ProgressRule(std::uint64_t total) : total_(total) {}
  bool should_report(std::uint64_t downloaded);

 private:
  std::uint64_t total_;
  std::int64_t last_percent_ = -1;
  std::uint64_t last_report_ = 0;
};

}  // namespace vorda::downloads
