#pragma once
// Region package downloads: the command starts a detached task and answers its id at once;
// the task reports through `download-progress` and `download-error`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "support/json.h"
#include "support/result.h"

namespace vorda::downloads {

inline constexpr const char* kDownloadProgress = "download-progress";
inline constexpr const char* kDownloadError = "download-error";
inline constexpr std::uint64_t kRegionProgressStep = 102400;

// The last segment of the URL when it is a plain file name, else "download.tar".
std::string archive_file_name(std::string_view url);

struct RegionProgress {
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  double percent = 0;
  std::uint64_t speed = 0;
  std::optional<std::uint64_t> eta;
  const char* status = "Downloading";
};
json::OrderedJson region_progress_payload(const std::string& id, const RegionProgress& p);

// Answers the download id once the task has started.
Result<std::string> download_region(shell::App& app, const std::string& region_id,
                                    const std::string& data_type, const std::string& url,
                                    const std::string& expected_checksum);

// The download task itself; reports only through events and log lines.
void run_region_download(shell::App& app, const std::string& id, const std::string& url,
                         const std::filesystem::path& archive, const std::string& expected);

}  // namespace vorda::downloads
