/*
 * Lets the pages read, choose, change and reset the data directory, and ask about a queued or
 * failed move. No data is moved here: a change is only written to files in the configuration
 * folder for the next start to act on, and the running process keeps its current root. Setting a
 * folder either queues a move or saves a location, and the latter first drops a move queued before
 * it.
 */
#include "data_dir/commands.h"

#include <fmt/format.h>

#include <future>
#include <optional>

#include "data_dir/config_files.h"
#include "data_dir/data_root.h"
#include "data_dir/data_root_init.h"
#include "data_dir/pending_migration.h"
#include "data_dir/text_trim.h"
#include "support/paths.h"

namespace vorda::data_dir {

using commands::Answer;
using commands::answer;
using commands::answer_null;
using commands::CommandContext;
using json::Json;

namespace {

Answer set_result(const std::string& applied_path, bool migrated, bool restart_required) {
  json::OrderedJson o = json::OrderedJson::object();
  o["applied_path"] = applied_path;
  o["migrated"] = migrated;
  o["restart_required"] = restart_required;
  return answer(o);
}

Answer get_data_directory(CommandContext& c) {
  // The root may be unset, as it is while a move runs; the answer is then an empty string, not an
  // error.
  const auto* root = c.app.data_root_cell().get();
  return answer(Json(root ? root->string() : std::string()));
}

Answer data_dir_override_supported(CommandContext&) { return answer(Json(true)); }

// Queues a move of the current root into `target` for the next start.
Answer queue_move(CommandContext& c, const fs::path& root, const std::string& target) {
  auto pending = pending_migration_path(c.app);
  if (!pending) return err(kNoWritableConfigFolder);
  if (auto s = write_pending_migration(*pending, {root.string(), target, true}); !s)
    return err(fmt::format("Couldn't queue the move: {}", s.error()));
  // An error left by an earlier move would otherwise be taken for the outcome of this one. It is
  // removed only once the new record is written, so a failed attempt to queue keeps the old
  // message.
  if (auto error_file = migration_error_path(c.app)) {
    std::error_code ec;
    fs::remove(*error_file, ec);
  }
  return set_result(target, true, true);
}

// Saves `target` as the root of the next start and cancels a move queued earlier.
Answer save_for_next_start(CommandContext& c, const std::string& target) {
  if (auto pending = pending_migration_path(c.app)) remove_file_and_tmp(*pending);
  auto location = location_file_path(c.app);
  if (!location) return err(kNoWritableConfigFolder);
  if (auto s = save_location(*location, target); !s)
    return err(fmt::format("Couldn't save the setting: {}", s.error()));
  return set_result(target, false, true);
}

// Refuses a blank, relative or unwritable target before looking at the current root. With the root
// at /data/a, a writable /data/a/b is refused, /data/a itself answers that no restart is needed,
// and /data/b is queued as a move if `migrate` is set, else saved.
Answer set_data_directory(CommandContext& c) {
  const std::string target(trim_unicode_space(c.args.text("newPath")));
  if (target.empty()) return err("Please choose a folder.");
  // A relative folder would be taken from whatever working folder the next start has.
  if (!fs::path(target).is_absolute())
    return err(
        fmt::format("Please choose a folder by its full path (starting with /): {}", target));
  if (!probe_writable(target)) return err(fmt::format("Can't write to {}.", target));
  auto root = data_root(c.app);
  if (!root) return std::move(root).take_error();
  if (paths::same_folder(target, *root)) return set_result(target, false, false);
  if (paths::strictly_below(*root, target))
    return err("Choose a folder that isn't inside the current data directory.");
  std::error_code ec;
  // A root that does not exist has nothing to move, so the choice is then just saved even with
  // `migrate` set.
  if (c.args.boolean("migrate") && fs::exists(fs::status(*root, ec)))
    return queue_move(c, *root, target);
  return save_for_next_start(c, target);
}

// The folder picker's answer, or "closed" when its callback is dropped without an answer.
class PickAnswer {
 public:
  using Chosen = std::optional<fs::path>;
  // A promise destroyed without a value would make the waiting get() throw; the empty value turns
  // that case into an ordinary answer.
  ~PickAnswer() {
    if (!given_) promise_.set_value(std::nullopt);
  }
  // The outer optional is empty when no answer came at all, the inner one when the picker answered
  // without a folder.
  std::future<std::optional<Chosen>> future() { return promise_.get_future(); }
  void give(Chosen chosen) {
    // A promise takes one value and throws on a second, so later answers are dropped.
    if (given_) return;
    given_ = true;
    promise_.set_value(std::move(chosen));
  }

 private:
  std::promise<std::optional<Chosen>> promise_;
  bool given_ = false;
};

Answer pick_data_directory(CommandContext& c) {
  auto pick = std::make_shared<PickAnswer>();
  // The future must be taken first, because `pick` is moved into the lambda below.
  auto reply = pick->future();
  auto& shell = c.app.shell();
  // The picker is opened on the main thread; this task waits on the blocking pool.
  shell.post_to_main([&shell, pick = std::move(pick)]() mutable {
    // From here only the callback side owns `pick`, so dropping it unanswered runs the destructor
    // and ends the wait.
    shell.dialogs().pick_folder(
        [pick = std::move(pick)](PickAnswer::Chosen chosen) { pick->give(std::move(chosen)); });
  });
  // Blocks until then; on the main thread it would never return, as the picker is opened there.
  auto chosen = reply.get();
  if (!chosen) return err("The folder picker closed unexpectedly.");
  if (!*chosen) return answer_null();
  return answer(Json((*chosen)->string()));
}

// While a move runs the root is unset, and the record was judged when the move started.
Answer migration_status(CommandContext& c) {
  auto read = read_pending_migration(c.app);
  bool queued = read && *read;
  // `queued` proves that both the read and the record inside it hold a value, so `**read` is
  // reached only then.
  if (const auto* root = c.app.data_root_cell().get(); queued && root)
    queued = moves_root(**read, *root).ok();
  return answer(Json(queued));
}

// Gives the message out once: the file is removed after it is read, so the next call answers null.
// A file that cannot be read as UTF-8 text is left in place.
Answer take_migration_error(CommandContext& c) {
  auto file = migration_error_path(c.app);
  if (!file) return answer_null();
  auto text = read_utf8_file(*file);
  if (!text) return answer_null();
  std::error_code ec;
  fs::remove(*file, ec);
  auto message = trim_unicode_space(*text);
  if (message.empty()) return answer_null();
  return answer(Json(std::string(message)));
}

// Clears the queued move, the old error and the saved location, and answers null even if a file
// was absent or could not be removed.
Answer reset_data_directory(CommandContext& c) {
  if (auto pending = pending_migration_path(c.app)) remove_file_and_tmp(*pending);
  std::error_code ec;
  if (auto error_file = migration_error_path(c.app)) fs::remove(*error_file, ec);
  if (auto location = location_file_path(c.app)) fs::remove(*location, ec);
  return answer_null();
}

}  // namespace

std::span<const commands::CommandDef> command_rows() {
  using namespace commands::shorthand;
  // Built on the first call and kept for the whole run, since the returned span points into it.
  static const std::vector<commands::CommandDef> rows = {
      {"set_data_directory",
       {text("newPath"), boolean("migrate")},
       kTask,
       kNoState,
       set_data_directory},
      {"get_data_directory", {}, kCall, kNoState, get_data_directory},
      {"reset_data_directory", {}, kFiles, kNoState, reset_data_directory},
      {"data_dir_override_supported", {}, kCall, kNoState, data_dir_override_supported},
      {"pick_data_directory", {}, kTask, kNoState, pick_data_directory},
      {"migration_status", {}, kFiles, kNoState, migration_status},
      {"take_migration_error", {}, kFiles, kNoState, take_migration_error},
  };
  return rows;
}

}  // namespace vorda::data_dir
