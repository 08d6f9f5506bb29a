#pragma once
// Taking a database state's lock for one command.

#include <optional>
#include <string>

#include "support/poison_lock.h"
#include "support/result.h"
#include "support/sqlite.h"
#include "support/texts.h"

namespace vorda::storage {

inline const std::string kDbLockPoisoned = std::string("DB lock poisoned: ") + texts::kPoisonedLock;

using DbGuard = PoisonLock<sqlite::Db>::Guard;

// The locked connection, or "DB lock poisoned: {}" once a holder failed while holding it.
inline Result<DbGuard> lock_db(PoisonLock<sqlite::Db>& lock) {
  auto guard = lock.lock();
  if (!guard) return err(kDbLockPoisoned);
  return std::move(*guard);
}

}  // namespace vorda::storage
