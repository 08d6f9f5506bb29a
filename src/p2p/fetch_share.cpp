#include "p2p/fetch_share.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "commands/command.h"
#include "p2p/command_bodies.h"
#include "support/http_client.h"
#include "support/http_status.h"
#include "support/http_transfers.h"
#include "support/json_fast_dom.h"

namespace vorda::p2p {

using json::OrderedJson;

namespace {

constexpr std::string_view kArrow = " \u2192 ";

// Only an IPv4 literal is dialled: any other text (a name, IPv6, or ':', '/', '@', '?') would
// resolve somewhere or change the URL's host, port or path.
std::optional<std::uint32_t> ipv4_literal(const std::string& address) {
  in_addr parsed{};
  if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return std::nullopt;
  return ntohl(parsed.s_addr);
}

// Pairing data never names these: loopback, "this network", multicast and broadcast.
bool reserved_destination(std::uint32_t ip) {
  const std::uint32_t first = ip >> 24;
  return first == 127 || first == 0 || (first & 0xF0) == 0xE0 || ip == 0xFFFFFFFFu;
}

// libcurl would send CR LF in a header value as it stands, starting a header of the key's.
bool header_safe(const std::string& value) {
  for (char ch : value)
    if ((ch >= 0 && ch < 0x20 && ch != '\t') || ch == 0x7F) return false;
  return true;
}

// read_capped_body: the body as it streams in, held to the cap by the client.
struct CappedBody {
  bool head_seen = false;
  long status = 0;
  std::string bytes;
  std::optional<std::string> too_large;

  std::string too_large_text(const http::TooLarge& cut) {
    too_large = cut.announced ? fmt::format("Response too large ({} bytes)", *cut.announced)
                              : std::string("Response too large");
    return *too_large;
  }

  // The whole body once the transfer has ended, or the reason it cannot be had. Its UTF-8 is
  // checked by the caller: a share's reader checks it as it parses.
  Result<std::string> whole(const Result<long>& transfer, const std::string& failure) {
    if (too_large) return err(*too_large);
    if (!transfer) return err("Read failed: " + failure);
    return std::move(bytes);
  }
};

constexpr std::string_view kNotUtf8 = "Response was not valid UTF-8";

bool valid_utf8(std::string_view bytes) {
  return simdjson::validate_utf8(bytes.data(), bytes.size());
}

const commands::FieldSpec& fetched_share_spec() {
  using namespace commands::shorthand;
  static const commands::RecordSpec record{"FetchedShare", {text("shareId"), text("blob")}};
  static const commands::FieldSpec spec{"", commands::Type::Record, false, &record};
  return spec;
}

// A reader's description always ends in the position of the fault; a fault found only once the
// whole value is read stands at its end.
std::string with_position(std::string description, std::string_view text) {
  if (description.find(" at line ") != std::string::npos) return description;
  const auto end = text.find_last_not_of(" \t\r\n");
  auto pos = json::position_of(text, end == std::string_view::npos ? 0 : end);
  return fmt::format("{} at line {} column {}", description, pos.line, pos.column);
}

// The FetchedShare text of the usual answer, an object of the two texts and nothing else, read by
// simdjson: the blob can be megabytes, which the reference reads a character at a time. Anything
// else goes to the reference reader, which also words every fault. `utf8_checked` tells whether
// simdjson read the whole body, which it does only when every byte of it is UTF-8.
std::optional<std::string> fast_share_text(const std::string& text, bool& utf8_checked) {
  namespace dom = json::fast::dom;
  dom::parser parser;
  dom::element root;
  utf8_checked = json::fast::parse_in_place(parser, text, root);
  if (!utf8_checked || !root.is_object()) return std::nullopt;
  std::optional<std::string_view> share_id, blob;
  for (auto [key, value] : dom::object(root)) {
    auto* slot = key == "shareId" ? &share_id : key == "blob" ? &blob : nullptr;
    // Another field, a field given twice or a value that is no text: the reference words it.
    if (!slot || *slot || !value.is_string()) return std::nullopt;
    std::string_view s = value;
    if (!json::fast::readable_text(s)) return std::nullopt;
    *slot = s;
  }
  if (!share_id || !blob) return std::nullopt;
  std::string out;
  out.reserve(share_id->size() + blob->size() + 32);
  out += R"({"shareId":)";
  json::fast::append_string(*share_id, out);
  out += R"(,"blob":)";
  json::fast::append_string(*blob, out);
  out += '}';
  return out;
}

}  // namespace

// A body
// simdjson refuses is checked before the reference reads it, since simdjson names an unclosed
// string or a bare control character before bad UTF-8 and the reference would word either as a
// malformed share.
std::optional<Result<std::string>> parse_fetched_share(const std::string& text) {
  bool utf8_checked = false;
  if (auto fast = fast_share_text(text, utf8_checked)) return std::move(*fast);
  if (!utf8_checked && !valid_utf8(text)) return std::nullopt;
  auto parsed = json::parse(text, {.refuse_duplicate_keys = true});
  if (!parsed) {
    std::string description = parsed.error();
    if (description.starts_with("duplicate key ")) description.replace(0, 13, "duplicate field");
    return err(with_position(std::move(description), text));
  }
  auto share = commands::read_value(*parsed, fetched_share_spec());
  if (!share) return err(with_position(share.error(), text));
  // The blob is the share's bulk: moved out of the parsed text into the answer.
  OrderedJson answer;
  for (const char* key : {"shareId", "blob"})
    answer[key] = std::move((*share)[key].get_ref<std::string&>());
  return json::dump(answer);
}

namespace {

// One address: the answer ends the fetch (a share or a fixed text); a note moves on.
struct Attempt {
  std::optional<Result<std::string>> answer;
  std::string note;
};

Attempt noted(const std::string& address, std::string_view cause) {
  return Attempt{std::nullopt, fmt::format("{}{}{}", address, kArrow, cause)};
}

// The request to `address`, or the note of an address that is not dialled.
std::variant<http::Request, Attempt> request_to(const std::string& address, std::uint16_t port,
                                                const std::string& key, const FetchLimits& limits) {
  const auto ip = ipv4_literal(address);
  if (!ip || !header_safe(key)) return noted(address, "builder error");
  if (reserved_destination(*ip)) return noted(address, "not a peer address");
  http::Request request;
  request.url = fmt::format("http://{}:{}/share", address, port);
  request.headers = {{"Authorization", "Bearer " + key}};
  request.connect_timeout = limits.connect_timeout;
  request.timeout = limits.total_timeout;
  request.follow_redirects = false;
  request.bypass_proxy = true;
  request.accept_encoding = false;
  request.max_body_bytes = limits.body_cap;
  return request;
}

// What the transfer to `address` gave: the share, a fixed text or a note.
Attempt conclude(const std::string& address, const std::string& url, CappedBody& body,
                 const Result<long>& transfer) {
  // The client's own detail (errno texts and the like) stays out of notes the user reads.
  const std::string failure = fmt::format("error sending request for url ({})", url);
  if (!body.head_seen) return noted(address, failure);
  auto text = body.whole(transfer, failure);
  const long status = body.status;
  if (status >= 200 && status <= 299) {
    if (!text) return noted(address, text.error());
    auto share = parse_fetched_share(*text);
    if (!share) return noted(address, kNotUtf8);
    if (!*share)
      return {err(fmt::format("Malformed response from {}: {}", address, share->error())), {}};
    return {std::move(*share), {}};
  }
  // A body that cannot be had, or that is no UTF-8, counts as empty.
  const std::string seen = text && valid_utf8(*text) ? *text : std::string();
  if (status == 401 && seen.find("invalid_or_expired_session") != std::string::npos)
    return {err("The code has expired or was not accepted"), {}};
  if (status == 404 && seen.find("no_share_staged") != std::string::npos)
    return {err("That share is no longer being offered"), {}};
  return noted(address, fmt::format("HTTP {} {}", status, http::reason_phrase(status)));
}

// One call: the addresses tried one after the other on the transfer loop, each transfer started
// from the end of the one before, so no thread waits for any of them.
class ShareFetch : public std::enable_shared_from_this<ShareFetch> {
 public:
  ShareFetch(http::Transfers& transfers, std::vector<std::string> addresses, std::uint16_t port,
             std::string key, FetchLimits limits, FetchDone done)
      : transfers_(transfers),
        addresses_(std::move(addresses)),
        port_(port),
        key_(std::move(key)),
        limits_(limits),
        done_(std::move(done)) {}

  // Tries the next address, or answers once there is none left to try.
  void next() {
    const std::size_t tried = std::min(addresses_.size(), limits_.max_addresses);
    while (at_ < tried) {
      const std::string& address = addresses_[at_++];
      auto request = request_to(address, port_, key_, limits_);
      if (auto* attempt = std::get_if<Attempt>(&request)) {
        add_note(attempt->note);
        continue;
      }
      return start(address, std::move(std::get<http::Request>(request)));
    }
    done_(err("Could not reach the sender. Tried: " + notes_));
  }

 private:
  void add_note(const std::string& note) {
    if (!notes_.empty()) notes_ += "; ";
    notes_ += note;
  }

  void start(const std::string& address, http::Request request) {
    auto body = std::make_shared<CappedBody>();
    request.too_large_text = [body](const http::TooLarge& cut) {
      return body->too_large_text(cut);
    };
    http::StreamHandlers handlers;
    handlers.on_head = [body, cap = limits_.body_cap](long status,
                                                      std::optional<std::uint64_t> declared) {
      body->head_seen = true;
      body->status = status;
      // A declared length within the cap is room taken once, not grown piece by piece, with the
      // padding that lets simdjson read the body in place; one past the cap the client refuses
      // right after this.
      if (declared && *declared <= cap)
        body->bytes.reserve(static_cast<std::size_t>(*declared) + simdjson::SIMDJSON_PADDING);
      return true;
    };
    handlers.on_data = [body](std::span<const char> piece) {
      body->bytes.append(piece.data(), piece.size());
      return true;
    };
    std::string url = request.url;
    // Reading the share (a few milliseconds for the largest) runs on the loop's thread: it is
    // bounded by the cap, and handing it elsewhere would cost a thread wake-up per fetch.
    transfers_.add(std::move(request), std::move(handlers),
                   [self = shared_from_this(), address, url, body](const Result<long>& transfer) {
                     auto attempt = conclude(address, url, *body, transfer);
                     if (attempt.answer) return self->done_(std::move(*attempt.answer));
                     self->add_note(attempt.note);
                     self->next();
                   });
  }

  http::Transfers& transfers_;
  const std::vector<std::string> addresses_;
  const std::uint16_t port_;
  const std::string key_;
  const FetchLimits limits_;
  const FetchDone done_;
  std::size_t at_ = 0;
  std::string notes_;
};

}  // namespace

void fetch_share(http::Transfers& transfers, std::vector<std::string> addresses, std::uint16_t port,
                 std::string session_key, FetchDone done, const FetchLimits& limits) {
  if (addresses.empty()) return done(err("No address in the pairing data"));
  std::make_shared<ShareFetch>(transfers, std::move(addresses), port, std::move(session_key),
                               limits, std::move(done))
      ->next();
}

commands::Answer fetch_p2p_share(commands::CommandContext& c) {
  // The task only starts the transfers: the answer comes from the transfer loop, so a fetch
  // that waits on a peer holds no thread of the blocking pool.
  fetch_share(c.app.runtime().transfers(), c.args.texts("addresses"),
              static_cast<std::uint16_t>(c.args.unsigned_integer("port")),
              c.args.text("sessionKey"),
              [later = commands::LaterAnswer(c)](Result<std::string> share) {
                if (!share) return later(std::move(share).take_error());
                later(commands::JsonText{std::move(*share)});
              });
  return commands::answered_later();
}

}  // namespace vorda::p2p
