/*
 * Lists the .sqlite entries of a folder as JSON records, using their names and file sizes without
 * opening a database. list_address_regions filters the entries, and region_record takes the id
 * from the file's stem and derives the display name, the state code and the loaded flag from it.
 * The id is the only link between a file and an open connection, so a database loaded under an id
 * other than its file's stem is listed as not loaded.
 */
#include "geocoding/address_regions.h"

#include <sys/stat.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <unordered_map>

#include "support/files.h"
#include "support/unicode.h"

namespace vorda::geocoding {

namespace fs = std::filesystem;
using json::OrderedJson;

namespace {

// The keys must have the form us_state_code looks up: lower case, words joined by underscores, no
// "_addresses" part.
constexpr std::pair<const char*, const char*> kUsStateCodes[] = {
    {"alabama", "AL"},        {"alaska", "AK"},        {"arizona", "AZ"},
    {"arkansas", "AR"},       {"california", "CA"},    {"colorado", "CO"},
    {"connecticut", "CT"},    {"delaware", "DE"},      {"florida", "FL"},
    {"georgia", "GA"},        {"hawaii", "HI"},        {"idaho", "ID"},
    {"illinois", "IL"},       {"indiana", "IN"},       {"iowa", "IA"},
    {"kansas", "KS"},         {"kentucky", "KY"},      {"louisiana", "LA"},
    {"maine", "ME"},          {"maryland", "MD"},      {"massachusetts", "MA"},
    {"michigan", "MI"},       {"minnesota", "MN"},     {"mississippi", "MS"},
    {"missouri", "MO"},       {"montana", "MT"},       {"nebraska", "NE"},
    {"nevada", "NV"},         {"new_hampshire", "NH"}, {"new_jersey", "NJ"},
    {"new_mexico", "NM"},     {"new_york", "NY"},      {"north_carolina", "NC"},
    {"north_dakota", "ND"},   {"ohio", "OH"},          {"oklahoma", "OK"},
    {"oregon", "OR"},         {"pennsylvania", "PA"},  {"rhode_island", "RI"},
    {"south_carolina", "SC"}, {"south_dakota", "SD"},  {"tennessee", "TN"},
    {"texas", "TX"},          {"utah", "UT"},          {"vermont", "VT"},
    {"virginia", "VA"},       {"washington", "WA"},    {"west_virginia", "WV"},
    {"wisconsin", "WI"},      {"wyoming", "WY"},       {"district_of_columbia", "DC"},
};

// Removes the part wherever it stands, not just at the end: "ohio_addresses_old" becomes
// "ohio_old". Each search resumes where the last removal was made, and the text shrinks every
// time, so the loop ends.
std::string without_addresses_suffix(std::string_view text) {
  static constexpr std::string_view kPart = "_addresses";
  std::string out(text);
  for (auto at = out.find(kPart); at != std::string::npos; at = out.find(kPart, at))
    out.erase(at, kPart.size());
  return out;
}

// The text after the name's last '.', unless that '.' is the name's first character.
bool has_sqlite_extension(const std::string& name) {
  // The comparison is exact, so "ohio.sqlite" and "a.b.sqlite" pass, while "ohio.SQLITE" and a
  // bare ".sqlite" do not.
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 &&
         name.compare(dot + 1, std::string::npos, "sqlite") == 0;
}

OrderedJson region_record(const fs::path& path, const std::vector<std::string>& loaded) {
  const std::string stem = path.stem().string();
  // JSON text has to be valid UTF-8 and a file name need not be. Such a file stays in the list
  // under the id "unknown", and its name and state code are then derived from that word.
  const std::string id = unicode::valid_utf8(stem) ? stem : std::string("unknown");
  struct stat meta {};
  // stat follows symbolic links, so a link reports its target's size. When the call fails, for
  // instance because the file has gone since the listing, the record is kept with a null size.
  const bool sized = ::stat(path.c_str(), &meta) == 0;
  OrderedJson record = OrderedJson::object();
  record["id"] = id;
  record["name"] = address_region_name(id);
  record["state_code"] = us_state_code(id);
  record["loaded"] = std::find(loaded.begin(), loaded.end(), id) != loaded.end();
  // A folder's length too is what the file system reports for it.
  if (sized)
    record["size_bytes"] = static_cast<std::uint64_t>(meta.st_size);
  else
    record["size_bytes"] = nullptr;
  record["address_count"] = nullptr;
  return record;
}

}  // namespace

std::string us_state_code(std::string_view stem) {
  std::unordered_map<std::string, std::string> table;
  table.reserve(std::size(kUsStateCodes));
  for (const auto& [name, code] : kUsStateCodes) table.emplace(name, code);
  // The suffix is removed before the case is folded, so it must be in lower case itself:
  // "Ohio_addresses" becomes "Ohio", then "ohio", and finds "OH", while "OHIO_ADDRESSES" keeps its
  // suffix and finds nothing.
  const auto found = table.find(unicode::to_lower(without_addresses_suffix(stem)));
  return found == table.end() ? std::string() : found->second;
}

std::string address_region_name(std::string_view id) {
  std::string name = without_addresses_suffix(id);
  // Underscores become spaces first, so that the title-casing sees separate words:
  // "north_dakota_addresses" goes through "north dakota" to "North Dakota".
  std::replace(name.begin(), name.end(), '_', ' ');
  return unicode::title_case_words(name);
}

json::OrderedJson list_address_regions(const fs::path& folder,
                                       const std::vector<std::string>& loaded) {
  OrderedJson regions = OrderedJson::array();
  for (const fs::path& path : files::folder_entries(folder)) {
    if (!has_sqlite_extension(path.filename().string())) continue;
    regions.push_back(region_record(path, loaded));
  }
  return regions;
}

}  // namespace vorda::geocoding
