// The region catalogue the web service sends. Beyond no fault: what reads is a list of records
// with exactly the catalogue's fields, in their order and types (each download a record of its
// own four fields, or null), which is read again to the same list: unknown keys are dropped and
// nothing else changes.

#include <array>

#include "downloads/region_catalogue.h"
#include "fuzz_check.h"

namespace json = vorda::json;

namespace {

constexpr std::array<std::string_view, 6> kFields = {"region_id",     "name",         "description",
                                                     "routing_tiles", "address_data", "map_tiles"};
constexpr std::array<std::string_view, 4> kDownloadFields = {"url", "size_bytes", "checksum_sha256",
                                                             "last_updated"};

template <std::size_t N>
bool has_fields(const json::OrderedJson& record, const std::array<std::string_view, N>& fields) {
  if (!record.is_object() || record.size() != N) return false;
  std::size_t i = 0;
  for (const auto& [key, value] : record.items())
    if (key != fields[i++]) return false;
  return true;
}

void check_download(const json::OrderedJson& download) {
  if (download.is_null()) return;
  FUZZ_CHECK(has_fields(download, kDownloadFields));
  FUZZ_CHECK(download["url"].is_string() && download["checksum_sha256"].is_string() &&
             download["last_updated"].is_string() && download["size_bytes"].is_number_unsigned());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto body = vorda::fuzz::text_of(data, size);
  const auto catalogue = vorda::downloads::parse_catalogue(body);
  if (!catalogue) return 0;
  FUZZ_CHECK(catalogue->is_array());
  for (const auto& record : *catalogue) {
    FUZZ_CHECK(has_fields(record, kFields));
    for (const char* text : {"region_id", "name", "description"})
      FUZZ_CHECK(record[text].is_string());
    for (const char* download : {"routing_tiles", "address_data", "map_tiles"})
      check_download(record[download]);
  }
  const auto again = vorda::downloads::parse_catalogue(json::dump(*catalogue));
  FUZZ_CHECK(again.ok() && *again == *catalogue);
  return 0;
}
