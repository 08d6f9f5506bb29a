#include "routing/loaded_regions.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "support/unicode.h"

namespace vorda::routing {

namespace fs = std::filesystem;

namespace {

bool is_graph_tile(std::string_view name) {
  return name.ends_with(".gph") || name.ends_with(".gph.gz");
}

// True when the archive holds graph tiles and each lies unpacked below `tiles`.
bool unpacked_in(const fs::path& archive_path, const fs::path& tiles) {
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                archive_read_free);
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
    return false;
  bool any = false;
  archive_entry* entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return false;
    const char* raw = archive_entry_pathname(entry);
    if (!raw || archive_entry_filetype(entry) != AE_IFREG) continue;
    std::string_view name(raw);
    while (name.starts_with("./")) name.remove_prefix(2);
    if (!is_graph_tile(name) || name.starts_with("/") || name.find("..") != std::string_view::npos)
      continue;
    std::error_code ec;
    const auto size = fs::file_size(tiles / fs::path(name), ec);
    if (ec || size != static_cast<std::uintmax_t>(archive_entry_size(entry))) return false;
    any = true;
  }
  return any;
}

}  // namespace

std::vector<std::string> regions_served_by(const fs::path& tiles) {
  std::vector<std::string> ids;
  std::error_code ec;
  for (fs::directory_iterator it(tiles, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 ||
        name.compare(dot + 1, std::string::npos, "tar") != 0)
      continue;
    std::error_code kind;
    if (!fs::is_regular_file(it->path(), kind)) continue;
    const std::string stem = name.substr(0, dot);
    if (unpacked_in(it->path(), tiles))
      ids.push_back(unicode::valid_utf8(stem) ? stem : std::string("unknown"));
  }
  return ids;
}

}  // namespace vorda::routing
