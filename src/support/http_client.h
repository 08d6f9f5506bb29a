#pragma once
// One HTTP client call per request, on libcurl. Only http and https are spoken (also after a
// redirect), TLS peers are verified, redirects are bounded, and each call has its own time-outs.
// Every body is held to a cap (see Request::max_body_bytes), in perform() and stream() alike.
// Callbacks run on the calling thread, inside perform()/stream(). Transfers that wait without a
// thread of their own go through the loop of http_transfers.h, by the same rules.

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support/result.h"

namespace vorda::http {

// Gives up on a peer that stops sending: fewer than `bytes_per_second` bytes per second, averaged
// over `window`, ends the transfer with the client's "too slow" text. The wait for the answer's
// head counts as well. A slow transfer that keeps moving is never cut, however long it runs.
struct LowSpeed {
  long bytes_per_second = 1;
  std::chrono::seconds window{60};
};

// The deadlines of a long transfer (a download): how long setting up the connection may take,
// TLS included, and when a stalled peer is given up. There is deliberately no limit on the whole
// request, so a large file on a slow line still finishes.
struct TransferLimits {
  std::chrono::milliseconds connect_timeout{30'000};
  LowSpeed low_speed;
};

// The cap of a request that names none: far above an answer that a program reads whole (a feed, a
// catalogue, a share), far below what would strain the memory.
inline constexpr std::uint64_t kDefaultBodyCap = 16u << 20;  // 16 MiB
// For a body that is never held: it goes on as it arrives to a file, or to a reader that takes it
// through a bounded buffer. Only such a caller names it, and says why.
inline constexpr std::uint64_t kNoBodyCap = std::numeric_limits<std::uint64_t>::max();

// A body that passed its cap. `announced` is the length the head announced when that alone passed
// it; none when the bytes received did (no length was announced).
struct TooLarge {
  std::uint64_t cap = 0;
  std::optional<std::uint64_t> announced;
};

struct Request {
  std::string method = "GET";  // GET, HEAD, POST, ...
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::chrono::milliseconds> timeout;          // whole request; none by default
  std::optional<std::chrono::milliseconds> connect_timeout;  // connection set-up only
  std::optional<LowSpeed> low_speed;
  int max_redirects = 10;
  bool follow_redirects = true;
  // Only https, also after a redirect: a secure address never ends on a plain one.
  bool https_only = false;
  // Peers on the local network are reached directly, never through a configured proxy.
  bool bypass_proxy = false;
  // Ask for the body as stored ("Accept-Encoding: identity") and never decode it, so the bytes
  // that arrive are the file and the announced length counts them. Otherwise every encoding the
  // client knows is offered and decoded.
  bool identity_encoding = false;

  // Sets the connection time-out and the low-speed abort of `limits`.
  void apply(const TransferLimits& limits);

  // Off: no Accept-Encoding is sent, so a peer's body arrives as sent and a size cap counts the
  // bytes that cross the network.
  bool accept_encoding = true;

  // libcurl's receive buffer in bytes (it caps at 512 KiB); none: its default of 16 KiB. A large
  // body streamed to a file takes a large one, so each write to the file and each read from the
  // socket moves more bytes; small requests keep the default and its memory.
  std::optional<long> receive_buffer;

  // The most body bytes the request takes. An announced length above it ends the transfer at the
  // head, before any body byte is read; without a length, the piece that would carry the body past
  // it ends the transfer, and no byte past the cap is buffered or handed to a handler. A body of
  // exactly the cap is read. The cap is checked after a stream's on_head, so a caller that refuses
  // a status there still hears of the status first; a HEAD request and the answers that carry no
  // body (204, 304) are never refused for their announced length.
  std::uint64_t max_body_bytes = kDefaultBodyCap;
  // The error text of a transfer ended by the cap; none: the client's own wording.
  std::function<std::string(const TooLarge&)> too_large_text;
};

struct Response {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
};

// Buffers the whole body, up to the request's cap.
Result<Response> perform(const Request& request);

struct StreamHandlers {
  // Called once the final response's status and headers are known (at the end of its head),
  // before any body byte.
  // Return false to stop the transfer (perform then fails with `stopped_text`).
  std::function<bool(long status, std::optional<std::uint64_t> content_length)> on_head;
  // Called for each piece of the body. Return false to stop.
  std::function<bool(std::span<const char> data)> on_data;
  // Called just before on_head with the final response's headers (names lower-cased).
  std::function<void(const std::vector<std::pair<std::string, std::string>>& headers)>
      on_head_headers;
  // Polled while the transfer runs, also while it waits for the peer; false stops it (within
  // about a second) with `stopped_text`.
  std::function<bool()> keep_going;
  std::string stopped_text = "transfer stopped";
  // On the transfer loop only (http_transfers.h): asked before each body piece; true holds the
  // piece back and pauses the transfer until Transfers::resume, when the same piece comes again.
  std::function<bool()> hold;
  // A transfer held this long ends with `held_text`, so a reader that stops reading does not keep
  // a connection forever.
  std::chrono::seconds max_hold{120};
  std::string held_text = "the body was not read for too long";
  // On the transfer loop only: called after a pass of the loop in which on_data took pieces, so
  // a reader can take together what one pass read (over TLS a piece is one record, 16 KiB).
  std::function<void()> after_pieces;
};

// Streams the body to the handlers; answers the status code.
Result<long> stream(const Request& request, StreamHandlers& handlers);

}  // namespace vorda::http
