/*
 * Joins the fixed configuration text around a tile folder and, as a separate step, completes the
 * service limits of a parsed tree. The joined text has to be parsed before
 * add_missing_service_limits can work on it. The host's load in engine_host.cpp runs that step on
 * its own copy of the tree just before the init request, so the caller's configuration stays as it
 * was.
 */
#include "routing/engine_config.h"

namespace vorda::routing {

// The engine configuration as the program ships it, split around the tile folder.
const std::string_view kConfigHead = R"CONFIG({
  "mjolnir": {
    "tile_dir": ")CONFIG";

// The first character closes the tile_dir string that kConfigHead leaves open, so neither half is
// JSON by itself. A limit edited under service_limits.auto also reaches truck, motorcycle and bus,
// which get a copy of that section: max_locations 20 there means 20 for them too.
const std::string_view kConfigTail = R"CONFIG(",
    "tile_extract": "",
    "traffic_extract": "",
    "timezone": "",
    "transit_dir": "",
    "hierarchy": true,
    "shortcuts": true,
    "concurrency": 4
  },
  "additional_data": {
    "elevation": ""
  },
  "loki": {
    "actions": ["locate", "route", "sources_to_targets", "optimized_route", "isochrone", "trace_route", "trace_attributes", "transit_available", "expansion", "centroid", "status"],
    "use_connectivity": true,
    "service_defaults": {
      "minimum_reachability": 50,
      "radius": 0,
      "search_cutoff": 35000,
      "node_snap_tolerance": 5,
      "street_side_tolerance": 5,
      "street_side_max_distance": 1000,
      "heading_tolerance": 60,
      "mvt_cache_min_zoom": 9,
      "mvt_min_zoom_road_class": {
        "0": 5,
        "1": 5,
        "2": 7,
        "3": 9,
        "4": 10,
        "5": 11,
        "6": 12,
        "7": 13
      }
    }
  },
  "thor": {
    "logging": {
      "type": "",
      "color": false,
      "file_name": ""
    },
    "service_defaults": {
      "minimum_reachability": 50,
      "radius": 0,
      "search_cutoff": 35000,
      "node_snap_tolerance": 5,
      "street_side_tolerance": 5,
      "street_side_max_distance": 1000,
      "heading_tolerance": 60
    }
  },
  "meili": {
    "auto": {
      "turn_penalty_factor": 200,
      "search_radius": 50
    },
    "bicycle": {
      "turn_penalty_factor": 140
    },
    "pedestrian": {
      "turn_penalty_factor": 100,
      "search_radius": 25
    },
    "default": {
      "sigma_z": 4.07,
      "gps_accuracy": 5.0,
      "beta": 3,
      "max_route_distance_factor": 5,
      "max_route_time_factor": 5,
      "breakage_distance": 2000,
      "interpolation_distance": 10,
      "search_radius": 50,
      "geometry": false,
      "route": true,
      "turn_penalty_factor": 0
    },
    "grid": {
      "size": 500,
      "cache_size": 100000
    }
  },
  "service_limits": {
    "auto": {
      "max_distance": 5000000.0,
      "max_locations": 20,
      "max_matrix_distance": 400000.0,
      "max_matrix_location_pairs": 2500
    },
    "bicycle": {
      "max_distance": 500000.0,
      "max_locations": 50,
      "max_matrix_distance": 200000.0,
      "max_matrix_location_pairs": 2500
    },
    "pedestrian": {
      "max_distance": 250000.0,
      "max_locations": 50,
      "max_matrix_distance": 200000.0,
      "max_matrix_location_pairs": 2500,
      "min_transit_walking_distance": 1,
      "max_transit_walking_distance": 10000
    },
    "trace": {
      "max_distance": 200000.0,
      "max_gps_accuracy": 100.0,
      "max_search_radius": 100.0,
      "max_shape": 16000,
      "max_alternates": 3,
      "max_alternates_shape": 100
    },
    "isochrone": {
      "max_contours": 4,
      "max_distance": 25000.0,
      "max_locations": 1,
      "max_time_contour": 120,
      "max_distance_contour": 200
    },
    "skadi": {
      "max_shape": 750000,
      "min_resample": 10.0
    },
    "max_exclude_locations": 50,
    "max_reachability": 100,
    "max_radius": 200,
    "max_alternates": 2,
    "max_exclude_polygons_length": 10000
  }
})CONFIG";

// The folder must already be fit to stand inside a JSON string, since a quote or backslash in it
// would be read as JSON syntax. For example, /data/tiles gives "tile_dir": "/data/tiles", and an
// empty folder gives an empty string.
std::string engine_config_text(std::string_view tile_dir) {
  std::string text;
  // The three sizes add up to the exact final length, so the appends need no second allocation.
  text.reserve(kConfigHead.size() + tile_dir.size() + kConfigTail.size());
  text.append(kConfigHead);
  text.append(tile_dir);
  text.append(kConfigTail);
  return text;
}

}  // namespace vorda::routing

namespace vorda::routing {

// Changes the tree in place and reports nothing: a tree that is not an object, or has no
// service_limits object or no auto section, is left untouched.
void add_missing_service_limits(json::Json& tree) {
  if (!tree.is_object()) return;
  auto limits = tree.find("service_limits");
  if (limits == tree.end() || !limits->is_object()) return;
  auto model = limits->find("auto");
  if (model == limits->end()) return;
  // Held by value so that the source does not hang on an iterator into the object the loop inserts
  // into.
  const json::Json auto_limits = *model;
  // Presence of the key alone decides: with truck given and the other two absent, truck keeps its
  // own values and motorcycle and bus take auto's. A second run therefore adds nothing.
  for (const char* costing : {"truck", "motorcycle", "bus"})
    if (!limits->contains(costing)) (*limits)[costing] = auto_limits;
}

}  // namespace vorda::routing
