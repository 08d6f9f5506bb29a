#include "main/command_table.h"

#include <unordered_map>

namespace vorda::commands {
namespace {

constexpr Runs kCall = Runs::WithinCall;
constexpr Runs kTask = Runs::Task;

FieldSpec text(std::string_view key) { return {key, Type::Text}; }
FieldSpec optional_text(std::string_view key) { return {key, Type::Text, true}; }
FieldSpec boolean(std::string_view key) { return {key, Type::Boolean}; }
FieldSpec number(std::string_view key) { return {key, Type::Number}; }
FieldSpec record(std::string_view key, const RecordSpec& r) {
  return {key, Type::Record, false, &r};
}

const RecordSpec& waypoint_record() {
  static const RecordSpec r{"Waypoint", {number("lat"), number("lon")}};
  return r;
}

const std::vector<CommandSpec>& table() {
  using S = StateKind;
  static const std::vector<CommandSpec> t = [] {
    std::vector<CommandSpec> c = {
        // Shell: windows, application and credential store.
        {"show_main_window", {}, kTask},
        {"keyvault_set", {text("key"), text("value")}, kCall},
        {"keyvault_get", {text("key")}, kCall},
        {"keyvault_delete", {text("key")}, kCall},
        {"keyvault_available", {}, kCall},
        {"keyvault_machine_id", {}, kCall},
        {"check_online_status", {}, kTask},
        {"get_app_version", {}, kCall},
        {"restart_app", {}, kCall},
        // Data directory and move.
        {"set_data_directory", {text("newPath"), boolean("migrate")}, kTask},
        {"get_data_directory", {}, kCall},
        {"reset_data_directory", {}, kCall},
        {"data_dir_override_supported", {}, kCall},
        {"pick_data_directory", {}, kTask},
        {"migration_status", {}, kCall},
        {"take_migration_error", {}, kCall},
        // Data files and downloads.
        {"get_disk_usage", {}, kTask},
        {"file_exists", {text("relativePath")}, kCall},
        {"write_data_file", {text("relativePath"), {"data", Type::ByteArray}}, kTask},
        {"delete_data_file", {text("relativePath")}, kTask},
        {"download_to_file", {text("url"), text("relativePath")}, kTask},
        {"unzip_db", {text("zipRelativePath"), text("destRelativePath")}, kTask},
        {"ensure_db_from_zip",
         {text("url"), text("zipRelativePath"), text("destRelativePath")},
         kTask},
        // Region packages.
        {"download_region",
         {text("regionId"), text("dataType"), text("url"), text("expectedChecksum")},
         kTask},
        {"cancel_download", {text("downloadId")}, kTask},
        {"get_download_progress", {text("downloadId")}, kTask},
        {"delete_region", {text("regionId"), text("dataType")}, kTask},
        {"verify_region_checksum",
         {text("regionId"), text("dataType"), text("expectedChecksum")},
         kTask},
        {"extract_archive", {text("archivePath"), text("destPath")}, kTask},
        {"get_available_downloads", {}, kTask},
    };
    // Record writes, reads, deletes and bulk imports: all on the one user-data database.
    const std::vector<CommandSpec> storage = {
        {"storage_add_pin", {text("dataJson")}, kCall},
        {"storage_update_pin", {text("id"), text("dataJson")}, kCall},
        {"storage_add_destination", {text("dataJson")}, kCall},
        {"storage_update_destination", {text("id"), text("dataJson")}, kCall},
        {"storage_add_vehicle_profile", {text("dataJson")}, kCall},
        {"storage_update_vehicle_profile", {text("id"), text("dataJson")}, kCall},
        {"storage_set_preferences", {text("dataJson")}, kCall},
        {"storage_add_route_history", {text("dataJson")}, kCall},
        {"storage_add_pin_collection", {text("dataJson")}, kCall},
        {"storage_update_pin_collection", {text("id"), text("dataJson")}, kCall},
        {"storage_add_shared_destination", {text("dataJson")}, kCall},
        {"storage_update_shared_destination", {text("id"), text("dataJson")}, kCall},
        {"storage_add_track", {text("dataJson")}, kCall},
        {"storage_update_track", {text("id"), text("dataJson")}, kCall},
        {"storage_save_trip", {text("dataJson")}, kCall},
        {"storage_add_map_tile", {text("dataJson")}, kCall},
        {"storage_update_map_tile", {text("id"), text("dataJson")}, kCall},
        {"storage_save_map_style", {text("dataJson")}, kCall},
        {"storage_save_tile_manifest", {text("dataJson")}, kCall},
        {"storage_save_geocode_cache", {text("dataJson")}, kCall},
        {"storage_get_pins", {}, kCall},
        {"storage_delete_pin", {text("id")}, kCall},
        {"storage_hard_delete_pin", {text("id")}, kCall},
        {"storage_get_destinations", {}, kCall},
        {"storage_delete_destination", {text("id")}, kCall},
        {"storage_get_vehicle_profiles", {}, kCall},
        {"storage_delete_vehicle_profile", {text("id")}, kCall},
        {"storage_get_preferences", {}, kCall},
        {"storage_get_route_history", {{"limit", Type::U32, true}}, kCall},
        {"storage_clear_route_history", {}, kCall},
        {"storage_get_pin_collections", {}, kCall},
        {"storage_delete_pin_collection", {text("id")}, kCall},
        {"storage_get_shared_destinations", {}, kCall},
        {"storage_delete_shared_destination", {text("id")}, kCall},
        {"storage_get_tracks", {}, kCall},
        {"storage_delete_track", {text("id")}, kCall},
        {"storage_get_saved_trips", {}, kCall},
        {"storage_delete_trip", {text("id")}, kCall},
        {"storage_get_map_tiles", {optional_text("userId")}, kCall},
        {"storage_get_map_tile_by_code", {text("code")}, kCall},
        {"storage_delete_map_tile", {text("id")}, kCall},
        {"storage_hard_delete_map_tile", {text("id")}, kCall},
        {"storage_get_map_style", {text("tileCode"), text("styleType")}, kCall},
        {"storage_delete_map_styles_for_tile", {text("tileCode")}, kCall},
        {"storage_get_tile_manifest", {}, kCall},
        {"storage_get_cached_geocode", {text("queryHash")}, kCall},
        {"storage_cleanup_expired_cache", {}, kCall},
        {"storage_get_all_for_migration", {text("table")}, kCall},
        {"storage_clear_all_data", {}, kCall},
        {"storage_bulk_import_pins", {text("recordsJson")}, kCall},
        {"storage_bulk_import_destinations", {text("recordsJson")}, kCall},
        {"storage_bulk_import_vehicle_profiles", {text("recordsJson")}, kCall},
        {"storage_bulk_import_trips", {text("recordsJson")}, kCall},
        {"storage_bulk_import_map_tiles", {text("recordsJson")}, kCall},
    };
    for (auto spec : storage) {
      spec.state = S::Storage;
      c.push_back(std::move(spec));
    }
    const std::vector<CommandSpec> rest = {
        {"sqlite_search_open", {text("dbName"), text("localPath")}, kCall, S::SqliteSearch},
        {"sqlite_search_is_open", {text("dbName")}, kCall, S::SqliteSearch},
        {"sqlite_search_close", {text("dbName")}, kCall, S::SqliteSearch},
        {"sqlite_search_query",
         {text("dbName"), text("sql"), {"params", Type::Array}},
         kCall,
         S::SqliteSearch},
        {"area_study_exec", {text("sql")}, kCall, S::AreaStudy},
        {"area_study_run", {text("sql"), {"params", Type::Array}}, kCall, S::AreaStudy},
        {"area_study_query", {text("sql"), {"params", Type::Array}}, kCall, S::AreaStudy},
        // Routing and geocoding.
        {"init_routing", {optional_text("configPath")}, kTask, S::Routing},
        {"is_routing_ready", {}, kCall, S::Routing},
        {"shutdown_routing", {}, kCall, S::Routing},
        {"get_route", {record("request", route_request_record())}, kTask, S::Routing},
        {"get_available_routing_regions", {}, kTask, S::Routing},
        {"init_geocoding", {text("regionId"), text("dbPath")}, kTask, S::Geocoding, true},
        {"geocode_address",
         {text("query"), optional_text("regionId"), {"limit", Type::U32, true}},
         kTask,
         S::Geocoding,
         true},
        {"reverse_geocode", {number("lat"), number("lon")}, kTask, S::Geocoding, true},
        {"get_available_address_regions", {}, kTask, S::Geocoding},
        // Sharing.
        {"start_p2p_server", {record("options", start_server_options_record())}, kTask, S::P2P},
        {"stop_p2p_server", {}, kTask, S::P2P},
        {"is_p2p_server_running", {}, kTask, S::P2P},
        {"start_p2p_discovery", {record("options", discovery_options_record())}, kTask, S::P2P},
        {"stop_p2p_discovery", {}, kTask, S::P2P},
        {"get_p2p_discovered_peers", {}, kTask, S::P2P},
        {"add_p2p_peer_from_qr", {record("data", qr_pairing_input_record())}, kTask, S::P2P},
        {"get_p2p_qr_pairing_data",
         {record("options", qr_pairing_options_record())},
         kTask,
         S::P2P},
        {"stage_p2p_share", {text("shareId"), text("blob")}, kTask, S::P2P},
        {"clear_p2p_share", {}, kTask, S::P2P},
        {"fetch_p2p_share",
         {{"addresses", Type::TextArray}, {"port", Type::U16}, text("sessionKey")},
         kTask},
        {"get_p2p_local_addresses", {}, kTask},
    };
    for (const auto& spec : rest) c.push_back(spec);
    return c;
  }();
  return t;
}

}  // namespace

const RecordSpec& route_request_record() {
  static const RecordSpec r{"RouteRequest",
                            {number("start_lat"),
                             number("start_lon"),
                             number("end_lat"),
                             number("end_lon"),
                             {"waypoints", Type::RecordList, true, &waypoint_record()},
                             text("costing"),
                             {"costing_options", Type::Any, true},
                             {"avoid_locations", Type::RecordList, true, &waypoint_record()}}};
  return r;
}

const RecordSpec& start_server_options_record() {
  static const RecordSpec r{"StartServerOptions",
                            {{"port", Type::U16, true},
                             text("deviceId"),
                             text("deviceName"),
                             optional_text("familyGroupId")}};
  return r;
}

const RecordSpec& discovery_options_record() {
  static const RecordSpec r{"DiscoveryOptions", {optional_text("familyGroupId")}};
  return r;
}

const RecordSpec& qr_pairing_options_record() {
  static const RecordSpec r{"QRPairingOptions",
                            {text("sessionKey"), {"expiresInSeconds", Type::U64, true}}};
  return r;
}

const RecordSpec& qr_pairing_input_record() {
  static const RecordSpec r{"QRPairingInput",
                            {text("deviceId"),
                             text("deviceName"),
                             optional_text("ipAddress"),
                             {"addresses", Type::TextArray, true},
                             {"port", Type::U16},
                             text("sessionKey"),
                             optional_text("familyGroupId")}};
  return r;
}

std::span<const CommandSpec> command_table() { return table(); }

std::optional<std::size_t> find_command(std::string_view name) {
  static const std::unordered_map<std::string_view, std::size_t> index = [] {
    std::unordered_map<std::string_view, std::size_t> m;
    const auto& t = table();
    for (std::size_t i = 0; i < t.size(); ++i) m.emplace(t[i].name, i);
    return m;
  }();
  auto it = index.find(name);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

}  // namespace vorda::commands
