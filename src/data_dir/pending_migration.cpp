/*
 * Turns a queued move into JSON and back, and keeps it in a file. Reading goes from file to UTF-8
 * check to parser, and each step separates "no record" (an empty optional) from "a record that is
 * refused" (an error with its reason). The parser checks the record by itself; whether it fits the
 * root in use is a separate question, answered by moves_root.
 */
#include "data_dir/pending_migration.h"

#include <fmt/format.h>

#include "data_dir/config_files.h"
#include "support/files.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/unicode.h"

namespace vorda::data_dir {

namespace fs = std::filesystem;

std::string serialize(const PendingMigration& record) {
  json::OrderedJson o = json::OrderedJson::object();
  o["from"] = record.from;
  o["to"] = record.to;
  o["delete_old"] = record.delete_old;
  return json::dump(o);
}

Result<PendingMigration> parse_pending_migration(std::string_view text) {
  // A key given twice would leave it open which folder is meant, so such a text is refused.
  auto parsed = json::parse(text, {.refuse_duplicate_keys = true});
  if (!parsed) return std::move(parsed).take_error();
  if (!parsed->is_object()) return err("the record is not a JSON object");
  const auto& o = *parsed;
  auto text_of = [&o](const char* key) -> Result<std::string> {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return err(fmt::format("`{}` is not a text", key));
    return it->get<std::string>();
  };
  auto from = text_of("from");
  if (!from) return std::move(from).take_error();
  auto to = text_of("to");
  if (!to) return std::move(to).take_error();
  auto delete_old = o.find("delete_old");
  if (delete_old == o.end() || !delete_old->is_boolean())
    return err("`delete_old` is not a boolean");
  // A relative folder would be taken from whatever working folder the start has.
  if (!fs::path(*to).is_absolute())
    return err(fmt::format("the new folder {} is not an absolute path", *to));
  // Copying a folder onto itself or into itself destroys it.
  if (paths::same_folder(*from, *to) || paths::strictly_below(*from, *to))
    return err(fmt::format("the new folder {} is the folder to move or lies inside it", *to));
  return PendingMigration{std::move(*from), std::move(*to), delete_old->get<bool>()};
}

Result<std::optional<PendingMigration>> read_pending_migration(shell::App& app) {
  auto path = pending_migration_path(app);
  // With no configuration folder there can be no queued move, so this is not an error.
  if (!path) return std::optional<PendingMigration>();
  auto text = files::read_file_if_present(*path);
  if (!text) return std::move(text).take_error();
  // The outer result tells whether reading worked, the inner optional whether there was a file.
  if (!*text) return std::optional<PendingMigration>();
  if (!unicode::valid_utf8(**text)) return err("the record is not UTF-8 text");
  auto record = parse_pending_migration(**text);
  if (!record) return std::move(record).take_error();
  return std::optional<PendingMigration>(std::move(*record));
}

// A start may use another root than the one the move was queued for, for example the default root
// when the saved folder is unavailable. Such a record is refused, so that the move does not copy
// and delete a folder that is not in use.
Status moves_root(const PendingMigration& record, const fs::path& root) {
  if (paths::same_folder(record.from, root)) return {};
  return err(fmt::format("it moves {}, which is not the data directory in use {}", record.from,
                         root.string()));
}

Status write_pending_migration(const fs::path& path, const PendingMigration& record) {
  std::error_code ec;
  // An existing folder is no error here; a missing one must be made before the temporary file can
  // be written.
  fs::create_directories(path.parent_path(), ec);
  if (ec) return err(error_text(ec));
  if (auto failure = files::replace_file(path, serialize(record), kConfigReplace))
    return err(std::move(failure->text));
  return {};
}

}  // namespace vorda::data_dir
