// The record of a queued data move as the configuration folder holds it, which anything that
// writes there may have planted. Beyond no fault: a record that is taken names a new folder by an
// absolute path, away from the folder it moves (neither it nor inside it, as written), holds each
// of its keys once (counted by the JSON library's own parser), and is read back the same from the
// text the program writes for it.

#include <set>
#include <string>

#include "data_dir/pending_migration.h"
#include "fuzz_check.h"
#include "support/json.h"
#include "support/paths.h"

namespace fs = std::filesystem;
namespace data_dir = vorda::data_dir;

namespace {

bool some_key_twice(std::string_view text) {
  bool twice = false;
  std::set<std::string> keys;
  auto count = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1)
      twice = !keys.insert(parsed.get<std::string>()).second || twice;
    return true;
  };
  [[maybe_unused]] const auto whole = nlohmann::json::parse(text, count, false);
  return twice;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = vorda::fuzz::text_of(data, size);
  const auto record = data_dir::parse_pending_migration(text);
  if (!record) return 0;
  const fs::path from = record->from, to = record->to;
  FUZZ_CHECK(to.is_absolute());
  FUZZ_CHECK(vorda::paths::place_lexically(from, to) == vorda::paths::Placement::outside);
  FUZZ_CHECK(!some_key_twice(text));
  const auto again = data_dir::parse_pending_migration(data_dir::serialize(*record));
  FUZZ_CHECK(again && again->from == record->from && again->to == record->to &&
             again->delete_old == record->delete_old);
  return 0;
}
