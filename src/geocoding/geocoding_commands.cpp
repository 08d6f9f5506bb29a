/*
 * Carries out the geocoding commands: the handlers read their arguments by name, pass the work to
 * the database, search and listing functions, and turn the outcome into an answer or hand its
 * error on. They keep no data themselves; connections and region ids live in the shared
 * GeocodingState, which init_geocoding fills and the others read. Both searches therefore depend
 * on an earlier successful init_geocoding. command_rows binds each command's name to its arguments
 * and handler, so an argument renamed in a row must be renamed in its handler too.
 */
#include "geocoding/geocoding_commands.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "data_dir/data_root.h"
#include "geocoding/address_db.h"
#include "geocoding/address_regions.h"
#include "geocoding/address_search.h"
#include "geocoding/geocoding_state.h"
#include "geocoding/reverse_geocode.h"
#include "support/logging.h"

namespace vorda::geocoding {

using commands::Answer;
using commands::answer;
using commands::CommandContext;
namespace fs = std::filesystem;

namespace {

auto logger() { return log::get("geocoding"); }

Answer init_geocoding(CommandContext& c) {
  const std::string region_id = c.args.text("regionId");
  const std::string db_path = c.args.text("dbPath");
  logger()->info("Loading geocoding database for region '{}' from: {}", log::printable(region_id),
                 log::printable(db_path));
  // The database is opened and checked before the state is touched. A file that fails leaves the
  // region's earlier connection in use, and no lock is held during the opening.
  auto db = open_address_db(db_path);
  if (!db) return std::move(db).take_error();
  if (auto s = store_address_db(c.state_as<GeocodingState>(), region_id, std::move(db).value()); !s)
    return std::move(s).take_error();
  logger()->info("Geocoding database loaded for region: {}", log::printable(region_id));
  return answer(json::Json(true));
}

Answer geocode_address(CommandContext& c) {
  const std::string query = c.args.text("query");
  const auto region_id = c.args.optional_text("regionId");
  // Only a missing limit becomes the default of 10; a limit of 0 stays 0 and yields an empty
  // array. The narrowing cast relies on the row below declaring the argument as Type::U32.
  const auto limit =
      static_cast<std::uint32_t>(c.args.optional_unsigned("limit").value_or(kDefaultGeocodeLimit));
  // The two forms keep a missing region apart from one whose id happens to be the word None.
  logger()->debug(
      "Geocoding query: '{}' in region {}", log::printable(query),
      region_id ? fmt::format("Some({})", log::debug_quoted(*region_id)) : std::string("None"));
  auto results = search_addresses(c.state_as<GeocodingState>(), query, region_id, limit);
  if (!results) return std::move(results).take_error();
  return answer(*results);
}

Answer reverse_geocode(CommandContext& c) {
  const double lat = c.args.number("lat");
  const double lon = c.args.number("lon");
  logger()->debug("Reverse geocoding: ({}, {})", lat, lon);
  auto result = nearest_address(c.state_as<GeocodingState>(), lat, lon);
  // Finding nothing near the point arrives here as an error, whereas geocode_address answers an
  // empty array when nothing matches.
  if (!result) return std::move(result).take_error();
  return answer(*result);
}

Answer get_available_address_regions(CommandContext& c) {
  // Before the data root is set there is no folder to list.
  auto root = data_dir::data_root(c.app);
  if (!root) return answer(json::OrderedJson::array());
  const fs::path folder = *root / kAddressDataFolder;
  // The error_code overload reports a missing or unreachable folder through ec instead of
  // throwing. That case is answered with an empty array before the lock is tried, so it does not
  // depend on the state.
  std::error_code ec;
  (void)fs::status(folder, ec);
  if (ec) return answer(json::OrderedJson::array());
  // The guard lives until the return, so the ids cannot change while the records are built, and a
  // load that has to add its id waits for the listing. The databases lock is not needed, as only
  // ids are compared.
  auto regions = c.state_as<GeocodingState>().loaded_regions.lock();
  if (!regions) return err(kPoisoned);
  return answer(list_address_regions(folder, **regions));
}

}  // namespace

std::span<const commands::CommandDef> command_rows() {
  using namespace commands::shorthand;
  using commands::ReadOrder;
  using commands::state_of;
  using commands::Type;
  // The searches read their arguments before their state.
  static const std::vector<commands::CommandDef> rows = {
      {"init_geocoding",
       {text("regionId"), text("dbPath")},
       kTask,
       state_of<GeocodingState>,
       init_geocoding,
       ReadOrder::ArgumentsFirst},
      {"geocode_address",
       {text("query"), optional_text("regionId"), {"limit", Type::U32, true}},
       kTask,
       state_of<GeocodingState>,
       geocode_address,
       ReadOrder::ArgumentsFirst},
      {"reverse_geocode",
       {number("lat"), number("lon")},
       kTask,
       state_of<GeocodingState>,
       reverse_geocode,
       ReadOrder::ArgumentsFirst},
      {"get_available_address_regions",
       {},
       kTask,
       state_of<GeocodingState>,
       get_available_address_regions},
  };
  // The rows are built once, on the first call. The span points into that static vector, so it
  // stays valid as long as the vector is left unchanged.
  return rows;
}

}  // namespace vorda::geocoding
