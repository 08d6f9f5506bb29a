#pragma once
// The managed states of the local databases. Each connection is used only under its lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "storage/clock.h"
#include "support/json_fast.h"
#include "support/poison_lock.h"
#include "support/sqlite.h"

namespace vorda::storage {

// The user-data database vorda_data.db; registered once it has opened.
struct StorageState {
  StorageState() = default;
  explicit StorageState(sqlite::Db connection) : db(std::move(connection)) {}
  PoisonLock<sqlite::Db> db;
  // Stamps and cache expiry read this; tests set it to reach exact boundaries.
  std::function<std::int64_t()> clock = system_now_ms;
  // The bulk imports' reader and the array it fills, kept between imports: fresh ones for a
  // large array spend more on fresh memory than on the reading. An import holds the lock from
  // its reading to its last row, before it takes the database's lock.
  struct ImportReader {
    std::mutex lock;
    json::FastReader reader;
    json::RecordArray records;
  };
  std::unique_ptr<ImportReader> import_reader = std::make_unique<ImportReader>();
};

// The area-study database vorda_area_study.db; registered once it has opened.
struct AreaStudyState {
  AreaStudyState() = default;
  explicit AreaStudyState(sqlite::Db connection) : db(std::move(connection)) {}
  PoisonLock<sqlite::Db> db;
};

// Read-only search databases opened by name.
struct SqliteSearchState {
  PoisonLock<std::unordered_map<std::string, sqlite::Db>> databases;
};

}  // namespace vorda::storage
