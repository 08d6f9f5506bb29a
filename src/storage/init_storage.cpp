#include "storage/init_storage.h"

#include <fmt/format.h>

#include <memory>

#include "data_dir/data_root.h"
#include "storage/schema.h"
#include "storage/storage_state.h"
#include "support/logging.h"

namespace vorda::storage {
namespace {

namespace fs = std::filesystem;

// NOMUTEX turns off SQLite's own lock on the connection, so threads may share it only by taking
// the state's lock (lock_db) around each use.
constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
constexpr std::string_view kPragmas = "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;";

std::string quoted(const fs::path& p) { return log::debug_quoted(p.string()); }

Result<sqlite::Db> open_with_pragmas(const fs::path& path, std::string_view file_name) {
  auto db = sqlite::Db::open(path, kOpenFlags, /*uri=*/true);
  if (!db) return err(fmt::format("Failed to open {}: {}", file_name, db.error()));
  if (auto s = db->exec(kPragmas); !s) return err("Failed to set PRAGMA: " + s.error());
  return std::move(db.value());
}

Result<sqlite::Db> open_user_data(const fs::path& root) {
  const fs::path path = root / "vorda_data.db";
  log::get("storage")->info("Opening storage database at {}", quoted(path));
  auto db = open_with_pragmas(path, "vorda_data.db");
  if (!db) return db;
  // Runs at every start, also on a filled database, and before the migration, which works on the
  // tables it finds.
  if (auto s = db->exec(kCreateSchemaSql); !s) return err("Failed to create tables: " + s.error());
  if (auto s = migrate_schema(*db); !s) return std::move(s).take_error();
  log::get("storage")->info("Storage database ready");
  return db;
}

}  // namespace

void open_databases(shell::App& app, const fs::path& root) {
  // A state registered earlier keeps its connection; the new one is dropped with the state.
  if (auto db = open_user_data(root)) {
    app.states().manage(std::make_shared<StorageState>(std::move(db.value())));
    log::get()->info("SQLite storage initialized");
  } else {
    log::get()->error("Failed to initialize storage database: {}", log::printable(db.error()));
  }

  if (auto db = open_with_pragmas(root / "vorda_area_study.db", "vorda_area_study.db")) {
    app.states().manage(std::make_shared<AreaStudyState>(std::move(db.value())));
    log::get()->info("Area Study SQLite storage initialized");
  } else {
    log::get()->error("Failed to initialize area study database: {}", log::printable(db.error()));
  }
}

Status init_storage(shell::App& app) {
  // The cell's value is the first root published in this process.
  auto root = data_dir::data_root(app);
  if (!root) return std::move(root).take_error();
  log::get()->info("Data directory: {}", quoted(*root));
  open_databases(app, *root);
  return {};
}

}  // namespace vorda::storage
