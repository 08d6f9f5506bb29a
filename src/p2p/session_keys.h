#pragma once
// Session keys: the millisecond clock, registration with its purge, and the check a peer's key
// goes through. Keys are compared as SHA-256 digests in constant time, so a peer cannot learn a
// key byte by byte from how long a refusal takes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "p2p/p2p_state.h"

namespace vorda::p2p {

inline constexpr std::uint64_t kDefaultKeyLifetimeSeconds = 300;

// Wall-clock milliseconds since the Unix epoch; 0 for a clock set before 1970.
std::uint64_t now_millis();
std::uint64_t millis_since_epoch(std::chrono::system_clock::time_point t);

// `a + b` and `a * b`, stopping at the largest value instead of wrapping.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);

// The instant on a steady clock that lies `millis` after `from`, or the clock's end.
std::chrono::steady_clock::time_point steady_after(std::chrono::steady_clock::time_point from,
                                                   std::uint64_t millis);

// Removes every key whose wall-clock expiry is ≤ `now` or whose steady deadline has passed.
void purge_session_keys(P2PRecord& record, std::uint64_t now,
                        std::chrono::steady_clock::time_point steady_now);

// Registers `key` (replacing the expiry of one already there) until `expires_at`; the steady
// deadline runs for the same lifetime from `steady_now`.
void register_session_key(P2PRecord& record, const std::string& key, std::uint64_t expires_at,
                          std::uint64_t lifetime_ms,
                          std::chrono::steady_clock::time_point steady_now);

// True when a live key equals `key` byte for byte. Looks at every entry, whatever matches.
bool session_key_valid(const P2PRecord& record, std::string_view key, std::uint64_t now,
                       std::chrono::steady_clock::time_point steady_now);

// Purges and checks under the state's lock. An empty key is refused at once without the lock.
// `done` runs on whichever thread granted the lock (or at once): callers post onward from it.
void validate_session_key(const P2PState& state, std::string key, std::function<void(bool)> done);

// What a request with a bearer key may see: whether the key is valid and, when it is, the share
// staged at that moment.
struct KeyedRead {
  bool valid = false;
  std::shared_ptr<const StagedShare> share;
};

// The key check and the share read of one request in one round of the lock: as
// validate_session_key, and the staged share copied while the lock is held for the check.
void validate_and_read_share(const P2PState& state, std::string key,
                             std::function<void(KeyedRead)> done);

Sha256Digest sha256(std::string_view bytes);

}  // namespace vorda::p2p
