/*
 * Builds the JSON list of regions from the entries of the tile folder, with archives and
 * subfolders taking different ways to an id and a size. Both then meet in one record, whose
 * display name is worked out from the id and whose loaded flag comes from looking that id up in
 * the caller's list. An entry that is neither is passed over.
 */
#include "routing/regions.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "support/files.h"
#include "support/folder_size.h"
#include "support/unicode.h"

namespace vorda::routing {

namespace fs = std::filesystem;
using json::OrderedJson;

namespace {

// `part` must not be empty, or the loop would never end. The search resumes where the erased text
// stood, so a match formed only by joining with earlier text stays.
void remove_all(std::string& text, std::string_view part) {
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at))
    text.erase(at, part.size());
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    auto at = text.find(separator, from);
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

bool all_ascii_digits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "x.tar" -> "x"; the '.' may not be the name's first character.
std::optional<std::string> archive_stem(const std::string& name) {
  // The last dot decides and case counts: "a.b.tar" gives "a.b", while "a.tar.gz" and "a.TAR" are
  // no archives.
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.compare(dot + 1, std::string::npos, "tar") != 0)
    return std::nullopt;
  return name.substr(0, dot);
}

std::string region_id(const std::string& raw) {
  return unicode::valid_utf8(raw) ? raw : std::string("unknown");
}

}  // namespace

std::string routing_region_display_name(std::string_view id) {
  std::string base(id);
  remove_all(base, "_routing");
  remove_all(base, "_valhalla");
  remove_all(base, "_tiles");
  auto parts = split(base, '_');
  // Suffixes are gone by now, so "usa_tiles" has become the single part "usa" and takes the
  // general path below.
  if (parts.size() >= 2 && parts.front() == "usa") {
    std::string rest;
    for (std::size_t i = 1; i < parts.size(); ++i) {
      if (i > 1) rest.push_back(' ');
      rest += parts[i];
    }
    return title_case_words(rest) + ", USA";
  }
  std::replace(base.begin(), base.end(), '_', ' ');
  return title_case_words(base);
}

OrderedJson list_routing_regions(const fs::path& tiles, const std::vector<std::string>& loaded) {
  OrderedJson regions = OrderedJson::array();
  for (const fs::path& entry : files::folder_entries(tiles)) {
    const std::string name = entry.filename().string();
    std::string id;
    // Stays null when the size cannot be found; the region is listed all the same.
    OrderedJson size = nullptr;
    if (auto stem = archive_stem(name)) {
      id = region_id(*stem);
      // The length the file system reports, whatever kind of entry it is.
      struct stat info {};
      if (::stat(entry.c_str(), &info) == 0) size = static_cast<std::uint64_t>(info.st_size);
    } else {
      std::error_code kind_ec;
      if (!fs::is_directory(entry, kind_ec)) continue;
      id = region_id(name);
      // Folders named by digits alone, such as "0" or "2", are levels of the unpacked graph tiles,
      // not regions.
      if (all_ascii_digits(id)) continue;
      if (auto bytes = folder_size::dir_size(entry)) size = *bytes;
    }
    OrderedJson r = OrderedJson::object();
    r["id"] = id;
    r["name"] = routing_region_display_name(id);
    r["loaded"] = std::find(loaded.begin(), loaded.end(), id) != loaded.end();
    r["size_bytes"] = std::move(size);
    regions.push_back(std::move(r));
  }
  return regions;
}

}  // namespace vorda::routing
