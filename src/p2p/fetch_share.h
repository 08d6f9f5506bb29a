#pragma once
// The receiving side of a share: asks a sender's /share for its staged share on the first few of
// its addresses, one after the other, and answers the share or one text that says what went wrong
// on every address tried. The transfers run on the runtime's transfer loop: a fetch waiting on a
// peer holds no thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_transfers.h"
#include "support/json.h"
#include "support/result.h"

namespace vorda::p2p {

struct FetchLimits {
  std::size_t body_cap = std::size_t{4} * 1024 * 1024;
  std::chrono::milliseconds connect_timeout{2000};
  std::chrono::milliseconds total_timeout{10000};
  // A pairing code lists one device's own addresses, a handful at most, and each dead address
  // can cost the whole connect time-out: one call tries the first eight in the given order, so a
  // code with a thousand dead addresses answers after eight time-outs (16 s), not a thousand.
  std::size_t max_addresses = 8;
};

// The body of a successful answer as the FetchedShare object's JSON text, `shareId` first; the
// error text of a malformed one; nothing when the body is no UTF-8. The text's spare capacity, if
// it has simdjson's padding, lets the share be read in place.
std::optional<Result<std::string>> parse_fetched_share(const std::string& text);

// Gets the FetchedShare object as JSON text, `shareId` first, or the failure text.
using FetchDone = std::function<void(Result<std::string> share)>;

// Starts a fetch on `transfers`; `done` gets its outcome once, on the transfer loop's thread (or
// at once, on the calling thread, when no address is given).
void fetch_share(http::Transfers& transfers, std::vector<std::string> addresses, std::uint16_t port,
                 std::string session_key, FetchDone done, const FetchLimits& limits = {});

}  // namespace vorda::p2p
