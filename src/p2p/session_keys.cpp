/*
 * Decides whether a peer's session key is alive and, in one variant, reads the staged share in the
 * same step. A key lives by two clocks and is dead as soon as either runs out. Both public checks
 * go through one helper that takes the times, waits for the record's lock, drops dead keys,
 * compares digests and hands guard and verdict to a callback, which gives the lock back before it
 * calls `done`.
 */
#include "p2p/session_keys.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <limits>

namespace vorda::p2p {

namespace {
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The steady clock does not follow changes of the system time, so setting the wall clock back
// cannot prolong a key. Both comparisons are strict: with expires_at 1000 a key lives at 999 and
// is dead at 1000.
bool live(const SessionKey& entry, std::uint64_t now,
          std::chrono::steady_clock::time_point steady) {
  return now < entry.expires_at && steady < entry.steady_deadline;
}
}  // namespace

std::uint64_t millis_since_epoch(std::chrono::system_clock::time_point t) {
  const auto since = t.time_since_epoch();
  // Cast to unsigned, a negative count would become a huge time, past any ordinary expiry.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint64_t now_millis() { return millis_since_epoch(std::chrono::system_clock::now()); }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Subtracting from kMax keeps the test itself from wrapping: for a = kMax - 2 and b = 5, a
  // exceeds kMax - 5 and the result is kMax.
  return a > kMax - b ? kMax : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > kMax / b ? kMax : a * b;
}

std::chrono::steady_clock::time_point steady_after(std::chrono::steady_clock::time_point from,
                                                   std::uint64_t millis) {
  using std::chrono::steady_clock;
  const auto room =
      std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::time_point::max() - from);
  // Compared in milliseconds before the sum is made, since a large lifetime would overflow the
  // clock's finer ticks. Past this line millis is below room, so the signed cast keeps its value.
  if (millis >= static_cast<std::uint64_t>(room.count())) return steady_clock::time_point::max();
  return from + std::chrono::milliseconds(static_cast<std::int64_t>(millis));
}

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

void purge_session_keys(P2PRecord& record, std::uint64_t now,
                        std::chrono::steady_clock::time_point steady_now) {
  std::erase_if(record.session_keys,
                [&](const auto& entry) { return !live(entry.second, now, steady_now); });
}

void register_session_key(P2PRecord& record, const std::string& key, std::uint64_t expires_at,
                          std::uint64_t lifetime_ms,
                          std::chrono::steady_clock::time_point steady_now) {
  record.session_keys[key] =
      SessionKey{expires_at, steady_after(steady_now, lifetime_ms), sha256(key)};
}

bool session_key_valid(const P2PRecord& record, std::string_view key, std::uint64_t now,
                       std::chrono::steady_clock::time_point steady_now) {
  const Sha256Digest wanted = sha256(key);
  bool found = false;
  for (const auto& [text, entry] : record.session_keys) {
    const bool same = CRYPTO_memcmp(entry.digest.data(), wanted.data(), wanted.size()) == 0;
    found |= same & live(entry, now, steady_now);
  }
  return found;
}

namespace {

// Purges and checks `key` under the lock, then hands the record and the verdict to `then`, which
// runs before the lock is given back. An empty key is refused without the lock.
template <class Then, class Refused>
void check_under_lock(const P2PState& state, std::string key, Then then, Refused refused) {
  if (key.empty()) {
    refused();
    return;
  }
  // Both times are taken before the wait, so the key is judged as of the request, however long the
  // lock takes.
  const std::uint64_t now = now_millis();
  const auto steady_now = std::chrono::steady_clock::now();
  state.record->async_acquire([key = std::move(key), then = std::move(then), now,
                               steady_now](AsyncLock<P2PRecord>::Guard guard) mutable {
    purge_session_keys(*guard, now, steady_now);
    // The verdict is read before the guard moves into `then`: the order in which a call's
    // arguments are evaluated is the compiler's choice.
    const bool valid = session_key_valid(*guard, key, now, steady_now);
    then(std::move(guard), valid);
  });
}

}  // namespace

void validate_session_key(const P2PState& state, std::string key, std::function<void(bool)> done) {
  check_under_lock(
      state, std::move(key),
      [done](AsyncLock<P2PRecord>::Guard guard, bool valid) {
        guard.release();
        done(valid);
      },
      [&done] { done(false); });
}

void validate_and_read_share(const P2PState& state, std::string key,
                             std::function<void(KeyedRead)> done) {
  check_under_lock(
      state, std::move(key),
      [done](AsyncLock<P2PRecord>::Guard guard, bool valid) {
        // Copying the pointer under the lock keeps this share alive for the reader even if it is
        // replaced or cleared right after. The share is also null for a valid key when nothing is
        // staged.
        KeyedRead read{valid, valid ? guard->staged_share : nullptr};
        guard.release();
        done(std::move(read));
      },
      [&done] { done(KeyedRead{}); });
}

}  // namespace vorda::p2p
