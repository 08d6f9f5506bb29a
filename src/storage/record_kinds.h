#pragma once
// The layout of each record kind in vorda_data.db: its table and its columns in statement
// order, each with where its value comes from. Writes, bulk imports and updates are all built
// from these tables.

#include <string_view>
#include <vector>

#include "storage/value_rules.h"

namespace vorda::storage {

enum class Source {
  RowId,       // the id: the record's `id` under the text rule, or the command's `id` argument
  Key,         // the record's key under the column's rule
  RecordText,  // the record text: as received, or compact JSON in bulk imports
  Now,         // the core's clock at the time of the write
  Literal,     // a constant written into the statement
};

struct Column {
  std::string_view name;
  Source source;
  std::string_view key = {};      // Key: the record's key
  Rule rule = Rule::Text;         // Key: the value rule
  Default fallback = {};          // Key: the default
  std::string_view literal = {};  // Literal: the SQL literal
};

struct RecordKind {
  std::string_view table;
  std::vector<Column> columns;
};

const RecordKind& pins_kind();
const RecordKind& pin_collections_kind();
const RecordKind& destinations_kind();
const RecordKind& shared_destinations_kind();
const RecordKind& vehicle_profiles_kind();
const RecordKind& preferences_kind();
const RecordKind& route_history_kind();
const RecordKind& tracks_kind();
const RecordKind& saved_trips_kind();
const RecordKind& map_tiles_kind();
const RecordKind& map_styles_kind();
const RecordKind& tile_manifest_kind();
const RecordKind& geocoding_cache_kind();

}  // namespace vorda::storage
