#include "p2p/fetch_share.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <span>

#include "commands/command_args.h"
#include "p2p/command_bodies.h"
#include "support/http_client.h"
#include "support/http_status.h"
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
  for (unsigned char ch : value)
    if ((ch < 0x20 && ch != '\t') || ch == 0x7F) return false;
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
std::optional<std::string> fast_share_text(std::string_view text, bool& utf8_checked) {
  namespace dom = json::fast::dom;
  dom::parser parser;
  dom::element root;
  utf8_checked = json::fast::parse(parser, text, root);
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

// One address: the answer ends the fetch (a share or a fixed text); a note moves on.
struct Attempt {
  std::optional<Result<std::string>> answer;
  std::string note;
};

Attempt try_address(const std::string& address, std::uint16_t port, const std::string& key,
                    const FetchLimits& limits) {
  const auto note = [&](std::string_view cause) {
    return Attempt{std::nullopt, fmt::format("{}{}{}", address, kArrow, cause)};
  };
  const auto ip = ipv4_literal(address);
  if (!ip || !header_safe(key)) return note("builder error");
  if (reserved_destination(*ip)) return note("not a peer address");

  http::Request request;
  request.url = fmt::format("http://{}:{}/share", address, port);
  request.headers = {{"Authorization", "Bearer " + key}};
  request.connect_timeout = limits.connect_timeout;
  request.timeout = limits.total_timeout;
  request.follow_redirects = false;
  request.bypass_proxy = true;
  request.accept_encoding = false;
  // The client's own detail (errno texts and the like) stays out of notes the user reads.
  const std::string failure = fmt::format("error sending request for url ({})", request.url);

  CappedBody body;
  request.max_body_bytes = limits.body_cap;
  request.too_large_text = [&body](const http::TooLarge& cut) { return body.too_large_text(cut); };
  http::StreamHandlers handlers;
  handlers.on_head = [&body, cap = limits.body_cap](long status,
                                                    std::optional<std::uint64_t> declared) {
    body.head_seen = true;
    body.status = status;
    // A declared length within the cap is room taken once, not grown piece by piece; one past it
    // the client refuses right after this.
    if (declared && *declared <= cap) body.bytes.reserve(static_cast<std::size_t>(*declared));
    return true;
  };
  handlers.on_data = [&body](std::span<const char> piece) {
    body.bytes.append(piece.data(), piece.size());
    return true;
  };
  const auto transfer = http::stream(request, handlers);
  if (!body.head_seen) return note(failure);

  auto text = body.whole(transfer, failure);
  const long status = body.status;
  if (status >= 200 && status <= 299) {
    if (!text) return note(text.error());
    auto share = parse_fetched_share(*text);
    if (!share) return note(kNotUtf8);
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
  return note(fmt::format("HTTP {} {}", status, http::reason_phrase(status)));
}

}  // namespace

// A body simdjson refuses is checked before the reference reads it, since simdjson names an
// unclosed string or a bare control character before bad UTF-8 and the reference would word either
// as a malformed share.
std::optional<Result<std::string>> parse_fetched_share(std::string_view text) {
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

Result<std::string> fetch_share(const std::vector<std::string>& addresses, std::uint16_t port,
                                const std::string& session_key, const FetchLimits& limits) {
  if (addresses.empty()) return err("No address in the pairing data");
  std::string notes;
  const std::size_t tried = std::min(addresses.size(), limits.max_addresses);
  for (const auto& address : std::span(addresses).first(tried)) {
    auto attempt = try_address(address, port, session_key, limits);
    if (attempt.answer) return std::move(*attempt.answer);
    if (!notes.empty()) notes += "; ";
    notes += attempt.note;
  }
  return err("Could not reach the sender. Tried: " + notes);
}

commands::Answer fetch_p2p_share(commands::CommandContext& c) {
  auto share = fetch_share(c.args.texts("addresses"),
                           static_cast<std::uint16_t>(c.args.unsigned_integer("port")),
                           c.args.text("sessionKey"));
  if (!share) return std::move(share).take_error();
  return commands::JsonText{std::move(*share)};
}

}  // namespace vorda::p2p
