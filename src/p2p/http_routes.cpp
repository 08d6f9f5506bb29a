/*
 * Turns a request's method and target, the verdict on its key and the staged share into response
 * bytes, without touching a socket. respond() picks the route; fixed texts travel whole in the
 * head, while JSON answers get a formatted head and a separate body view. That view must outlive
 * the send, so it points either at a literal or at memory that the response's `keep` holds.
 */
#include "p2p/http_routes.h"

#include <fmt/format.h>

#include "p2p/local_addresses.h"
#include "support/json.h"
#include "support/logging.h"

namespace vorda::p2p {

namespace {

// Looked up once: the lookup takes the log registry's lock, and requests are many.
const std::shared_ptr<spdlog::logger>& logger() {
  static const auto module = log::get("p2p");
  return module;
}

// A cross-origin request carrying Authorization makes a browser ask first, and that preflight
// carries no key, so this answer must not depend on one.
constexpr std::string_view kPreflight =
    "HTTP/1.1 204 No Content\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, OPTIONS\r\n"
    "Access-Control-Allow-Headers: Authorization\r\n"
    "Access-Control-Max-Age: 600\r\n"
    "Content-Length: 0\r\n"
    "\r\n";
// The length is written by hand and must match the body: "Not Found" is 9 bytes.
constexpr std::string_view kPlainNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nNot Found";
constexpr std::string_view kHeaderTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n\r\n";

// Status lines carry no line end; json_response() adds it.
constexpr std::string_view kOk = "HTTP/1.1 200 OK";
constexpr std::string_view kUnauthorized = "HTTP/1.1 401 Unauthorized";
constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found";

constexpr std::string_view kHealthBody = R"({"status":"ok"})";
constexpr std::string_view kNoShareBody = R"({"error":"no_share_staged"})";
constexpr std::string_view kInvalidSessionBody = R"({"error":"invalid_or_expired_session"})";

Response fixed(std::string_view text) { return {std::string(text), {}, {}}; }

// A JSON response whose body lives as long as `keep`.
Response json_response(std::string_view status, std::string_view body,
                       std::shared_ptr<const void> keep = {}) {
  return {fmt::format("{}\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
                      "Content-Length: {}\r\n\r\n",
                      status, body.size()),
          body, std::move(keep)};
}

// The view is taken before the pointer moves into the response; moving the pointer leaves the
// string itself in place, so the view stays valid.
Response owned_json(std::string_view status, std::string body) {
  auto owned = std::make_shared<const std::string>(std::move(body));
  std::string_view view = *owned;
  return json_response(status, view, std::move(owned));
}

// Without an accepted key the caller still gets a 200, but with the protocol name only.
Response info(bool authorized, const ServerIdentity& identity) {
  json::Json body = {{"protocol", kProtocol}};
  if (authorized) {
    body["addresses"] = local_addresses();
    body["deviceId"] = identity.device_id;
    body["deviceName"] = identity.device_name;
    body["familyGroupId"] = identity.family_group_id.value_or("");
    body["port"] = identity.port;
  }
  return owned_json(kOk, json::dump(body));
}

// The key is checked before the staging, so a caller without a valid one gets 401 either way and
// can't learn whether a share is staged.
Response share(bool authorized, const std::shared_ptr<const StagedShare>& staged) {
  if (!authorized) {
    logger()->warn("[P2P] /share rejected: invalid or expired sessionKey");
    return json_response(kUnauthorized, kInvalidSessionBody);
  }
  if (!staged) return json_response(kNotFound, kNoShareBody);
  logger()->info("[P2P] /share served ({} bytes)", staged->blob_bytes);
  // Passing `staged` as `keep` holds this share alive until the response is gone, even if the
  // state drops it mid-send.
  return json_response(kOk, staged->body, staged);
}

}  // namespace

// Targets are compared whole and case-sensitively, so "/share/" gets the plain 404, as does
// OPTIONS on "/info".
Response respond(std::string_view method, std::string_view target, bool authorized,
                 const std::shared_ptr<const StagedShare>& staged, const ServerIdentity& identity) {
  if (method == "OPTIONS" && target == "/share") return fixed(kPreflight);
  if (method == "GET") {
    if (target == "/share") return share(authorized, staged);
    if (target == "/health") return json_response(kOk, kHealthBody);
    if (target == "/info") return info(authorized, identity);
  }
  return fixed(kPlainNotFound);
}

Response header_too_large() { return fixed(kHeaderTooLarge); }

}  // namespace vorda::p2p
