#include "data_dir/pending_migration.h"

#include "data_dir/config_files.h"
#include "support/json.h"

namespace vorda::data_dir {

namespace fs = std::filesystem;

std::string serialize(const PendingMigration& record) {
  json::OrderedJson o = json::OrderedJson::object();
  o["from"] = record.from;
  o["to"] = record.to;
  o["delete_old"] = record.delete_old;
  return json::dump(o);
}

std::optional<PendingMigration> parse_pending_migration(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& o = *parsed;
  auto from = o.find("from");
  auto to = o.find("to");
  auto delete_old = o.find("delete_old");
  if (from == o.end() || !from->is_string()) return std::nullopt;
  if (to == o.end() || !to->is_string()) return std::nullopt;
  if (delete_old == o.end() || !delete_old->is_boolean()) return std::nullopt;
  return PendingMigration{from->get<std::string>(), to->get<std::string>(),
                          delete_old->get<bool>()};
}

std::optional<PendingMigration> read_pending_migration(shell::App& app) {
  auto path = pending_migration_path(app);
  if (!path) return std::nullopt;
  auto text = read_utf8_file(*path);
  if (!text) return std::nullopt;
  return parse_pending_migration(*text);
}

Status write_pending_migration(const fs::path& path, const PendingMigration& record) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return err(error_text(ec));
  if (auto failure = files::replace_file(path, serialize(record), kConfigReplace))
    return err(std::move(failure->text));
  return {};
}

}  // namespace vorda::data_dir
