#pragma once
// Taking a database state's lock for one command.

#include <optional>

#include "support/poison_lock.h"
#include "support/result.h"
#include "support/sqlite.h"

namespace vorda::storage {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";
inline constexpr const char* kDbLockPoisoned =
    "DB lock poisoned: poisoned lock: another task failed inside";

using DbGuard = PoisonLock<sqlite::Db>::Guard;

// The locked connection, or "DB lock poisoned: {}" once a holder failed while holding it.
inline Result<DbGuard> lock_db(PoisonLock<sqlite::Db>& lock) {
  auto guard = lock.lock();
  if (!guard) return err(kDbLockPoisoned);
  return std::move(*guard);
}

}  // namespace vorda::storage
