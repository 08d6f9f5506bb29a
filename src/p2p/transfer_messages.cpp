#include "p2p/transfer_messages.h"

#include <fmt/format.h>

#include "support/json.h"

namespace vorda::p2p {

namespace {

using json::Json;

const Json* string_at(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &*it : nullptr;
}

std::string reply(std::string_view transfer_id, std::string_view type,
                  std::string_view error = {}) {
  Json body = {{"transferId", transfer_id}, {"type", type}};
  if (!error.empty()) body["error"] = error;
  return json::dump(body);
}

}  // namespace

TransferMessage read_transfer_message(std::string_view text) {
  TransferMessage m;
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return m;
  const Json& message = *parsed;
  if (const Json* id = string_at(message, "transferId")) m.transfer_id = id->get<std::string>();
  const Json* type = string_at(message, "type");
  const std::string kind = type ? type->get<std::string>() : std::string();
  auto payload = message.find("payload");
  const Json empty;
  const Json& body = payload != message.end() ? *payload : empty;
  if (kind == "auth") {
    m.kind = TransferMessage::Kind::Auth;
    if (const Json* key = string_at(body, "sessionKey")) m.session_key = key->get<std::string>();
  } else if (kind == "data") {
    m.kind = TransferMessage::Kind::Data;
    if (const Json* chunk = string_at(body, "chunk"))
      m.chunk_bytes = chunk->get_ref<const std::string&>().size();
    if (body.is_object()) {
      auto last = body.find("isLast");
      m.is_last = last != body.end() && last->is_boolean() && last->get<bool>();
    }
  } else if (kind == "complete") {
    m.kind = TransferMessage::Kind::Complete;
  } else if (kind == "error") {
    m.kind = TransferMessage::Kind::Error;
    if (const Json* error = string_at(message, "error")) m.peer_error = error->get<std::string>();
  }
  return m;
}

std::string auth_ack(std::string_view transfer_id) { return reply(transfer_id, "auth_ack"); }
std::string data_ack(std::string_view transfer_id) { return reply(transfer_id, "data_ack"); }
std::string invalid_session_reply(std::string_view transfer_id) {
  return reply(transfer_id, "error", "Invalid or expired session");
}
std::string not_authenticated_reply(std::string_view transfer_id) {
  return reply(transfer_id, "error", "Not authenticated");
}

}  // namespace vorda::p2p
