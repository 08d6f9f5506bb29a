/*
 * Runs the check query on a read-only connection and reduces its first row to a yes or no.
 */
#include "downloads/quick_check.h"

#include "support/ascii.h"
#include "support/sqlite.h"

namespace vorda::downloads {

bool sqlite_quick_check(const std::filesystem::path& database) {
  auto db = sqlite::Db::open(database, SQLITE_OPEN_READONLY);
  if (!db) return false;
  auto statement = db->prepare(kQuickCheckQuery);
  if (!statement) return false;
  auto row = statement->step();
  // A failed step, no row, or a non-text answer all count as not passed.
  if (!row || !*row || statement->column_type(0) != SQLITE_TEXT) return false;
  return ascii::iequals(statement->column_text(0), "ok");
}

}  // namespace vorda::downloads
