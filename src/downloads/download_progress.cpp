/*
 * Works out how far a download has come, builds the event that tells the windows, and decides when
 * one is due. ProgressRule keeps the last reported percent or byte count, so one instance serves
 * one download.
 */
#include "downloads/download_progress.h"

#include <cmath>
#include <limits>

namespace vorda::downloads {

namespace {

// Truncation toward zero that saturates, as a whole percent past 100 (more bytes than
// announced) must still compare.
std::int64_t whole_percent(double percent) {
  if (std::isnan(percent)) return 0;
  // As a double this literal rounds up to 2^63, one past the largest int64, hence >= below:
  // casting a value out of range is undefined.
  constexpr double kMax = 9223372036854775807.0;
  if (percent >= kMax) return std::numeric_limits<std::int64_t>::max();
  if (percent <= -kMax) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(percent);
}

}  // namespace

double progress_percent(std::uint64_t downloaded, std::uint64_t total) {
  if (total == 0) return 0.0;
  return static_cast<double>(downloaded) / static_cast<double>(total) * 100.0;
}

json::Json progress_payload(std::uint64_t total, std::string_view relative_path,
                            std::uint64_t downloaded, std::string_view status) {
  return json::Json{{"downloaded", downloaded},
                    {"percent", progress_percent(downloaded, total)},
                    {"relativePath", relative_path},
                    {"status", status},
                    {"total", total}};
}

void emit_download_to_file_progress(shell::App& app, std::uint64_t total,
                                    std::string_view relative_path, std::uint64_t downloaded,
                                    std::string_view status) {
  (void)app.emit_event(kDownloadToFileProgress,
                       progress_payload(total, relative_path, downloaded, status));
}

// With a total of 1000, a count of 5 is 0 percent and is reported because the last percent starts
// at -1; 9 is still 0 and is held back; 15 gives 1 and is reported.
bool ProgressRule::should_report(std::uint64_t downloaded) {
  if (total_ > 0) {
    std::int64_t percent = whole_percent(progress_percent(downloaded, total_));
    if (percent == last_percent_) return false;
    last_percent_ = percent;
    return true;
  }
  // The counts must not go down, as the unsigned difference would wrap to a huge step.
  if (downloaded - last_report_ < kProgressStepWithoutTotal) return false;
  last_report_ = downloaded;
  return true;
}

}  // namespace vorda::downloads
