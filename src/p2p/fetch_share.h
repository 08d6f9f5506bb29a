#pragma once
// The receiving side of a share: asks a sender's /share for its staged share on the first few of
// its addresses, one after the other, and answers the share or one text that says what went wrong
// on every address tried.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/result.h"

namespace vorda::p2p {

struct FetchLimits {
  std::size_t body_cap = 4 * 1024 * 1024;
  std::chrono::milliseconds connect_timeout{2000};
  std::chrono::milliseconds total_timeout{10000};
  // A pairing code lists one device's own addresses, a handful at most, and each dead address
  // can cost the whole connect time-out: one call tries the first eight in the given order, so a
  // code with a thousand dead addresses answers after eight time-outs (16 s), not a thousand.
  std::size_t max_addresses = 8;
};

// The body of a successful answer as the FetchedShare object's JSON text, `shareId` first; the
// error text of a malformed one; nothing when the body is no UTF-8.
std::optional<Result<std::string>> parse_fetched_share(std::string_view text);

// The FetchedShare object as JSON text, `shareId` first, or the failure text.
Result<std::string> fetch_share(const std::vector<std::string>& addresses, std::uint16_t port,
                                const std::string& session_key, const FetchLimits& limits = {});

}  // namespace vorda::p2p
