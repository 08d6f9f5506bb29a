#include "storage/search_registry.h"

#include <fmt/format.h>

#include "data_dir/data_root.h"
#include "storage/sql_answer_limit.h"
#include "storage/sql_confinement.h"
#include "storage/sql_values.h"
#include "support/paths.h"
#include "support/sqlite.h"
#include "support/texts.h"

namespace vorda::storage {

namespace fs = std::filesystem;
using json::Json;

namespace {

constexpr int kSearchOpenFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;

// The file that may be opened for `local_path`, or the reason it may not. The interface hands
// us paths it got from unzip_db (absolute) or builds itself (relative to the data root); any
// path that leaves the root is refused, so the query channel cannot read other files.
Result<fs::path> search_file(const fs::path* data_root, const std::string& local_path) {
  if (!data_root) return err(data_dir::kStillInitializing);
  return paths::resolve_inside_root(*data_root, local_path);
}

Result<sqlite::Db> open_read_only(const fs::path* data_root, const std::string& local_path) {
  // A path with a NUL character is refused by the database layer before anything else.
  if (local_path.find('\0') != std::string::npos)
    return sqlite::Db::open(local_path, kSearchOpenFlags);
  auto file = search_file(data_root, local_path);
  if (!file) return std::move(file).take_error();
  auto db = sqlite::Db::open(file->string(), kSearchOpenFlags);
  if (!db && db.error() == sqlite::code_text(SQLITE_CANTOPEN))
    return err(fmt::format("{}: {}", db.error(), local_path));
  // Without this, ATTACH in the query text would reach files outside the data root after all.
  if (db) {
    confine_connection(db->handle());
    report_printf_past_the_limit(db->handle());
  }
  return db;
}

}  // namespace

Status search_open(SqliteSearchState& state, const fs::path* data_root, const std::string& name,
                   const std::string& local_path) {
  // The file is opened before the lock is taken, so a slow disk holds up no query.
  auto db = open_read_only(data_root, local_path);
  if (!db) return err(fmt::format("open {} @ {}: {}", name, local_path, db.error()));
  auto registry = state.databases.lock();
  if (!registry) return err(texts::kPoisonedLock);  // the new connection closes with `db`
  (**registry)[name] = std::move(db.value());       // a replaced connection closes here
  return {};
}

Result<bool> search_is_open(SqliteSearchState& state, const std::string& name) {
  auto registry = state.databases.lock();
  if (!registry) return err(texts::kPoisonedLock);
  return (*registry)->contains(name);
}

Status search_close(SqliteSearchState& state, const std::string& name) {
  auto registry = state.databases.lock();
  if (!registry) return err(texts::kPoisonedLock);
  (*registry)->erase(name);
  return {};
}

Result<Json> search_query(SqliteSearchState& state, const std::string& name, std::string_view sql,
                          const Json& params, std::chrono::milliseconds deadline) {
  auto registry = state.databases.lock();
  if (!registry) return err(texts::kPoisonedLock);
  auto it = (*registry)->find(name);
  if (it == (*registry)->end()) return err(fmt::format("no open connection: {}", name));
  sqlite::Db& db = it->second;
  SqlDeadline limit(db.handle(), deadline);
  auto stmt = db.prepare(sql);
  if (!stmt) return std::move(stmt).take_error();
  if (auto s = bind_json_params(*stmt, params, kSearchRules); !s) return std::move(s).take_error();
  return collect_rows(*stmt, kSearchRules);
}

}  // namespace vorda::storage
