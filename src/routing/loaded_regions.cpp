#include "routing/loaded_regions.h"

#include <string_view>
#include <system_error>

#include "support/archives.h"
#include "support/unicode.h"

namespace vorda::routing {

namespace fs = std::filesystem;

namespace {

bool is_graph_tile(std::string_view name) {
  return name.ends_with(".gph") || name.ends_with(".gph.gz");
}

// True when the archive holds graph tiles and each lies unpacked below `tiles`. Names are taken as
// an extraction would place them; an archive that cannot be read whole, or passes a cap, is not
// served.
bool unpacked_in(const fs::path& archive_path, const fs::path& tiles, archives::Caps caps) {
  bool any = false;
  bool all = true;
  archives::Policy policy{
      .container = archives::Container::tar, .caps = caps, .unwanted = archives::Unwanted::skip};
  auto failure = archives::walk(archive_path, policy, [&](const archives::Entry& entry) {
    if (entry.kind != archives::Kind::file || !is_graph_tile(entry.name)) return true;
    std::error_code ec;
    const auto size = fs::file_size(tiles / fs::path(entry.name), ec);
    all = !ec && size == entry.size;
    any = true;
    return all;
  });
  return !failure && any && all;
}

}  // namespace

std::vector<std::string> regions_served_by(const fs::path& tiles, archives::Caps caps) {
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
    if (unpacked_in(it->path(), tiles, caps))
      ids.push_back(unicode::valid_utf8(stem) ? stem : std::string("unknown"));
  }
  return ids;
}

}  // namespace vorda::routing
