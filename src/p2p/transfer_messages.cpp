/*
 * Turns the JSON text of one channel message into a TransferMessage and builds the JSON replies.
 * TransferMessageReader tries simdjson first; when that parse fails, or the tree holds something
 * the two readers could treat differently, the whole text is read again by the reference parser,
 * which has the last word. One template applies the same rule to both trees through a small
 * adapter for each, so a change made there reaches both paths. Text that neither parser accepts
 * yields a default message, not an error.
 */
#include "p2p/transfer_messages.h"

#include <fmt/format.h>

#include <optional>

#include "support/json.h"
#include "support/json_fast_dom.h"

namespace vorda::p2p {

namespace {

using json::Json;
namespace dom = json::fast::dom;

// What the message rule asks of a parsed value, for each of the two readers' trees.
struct ReferenceTree {
  using Value = const Json*;
  static bool is_object(Value v) { return v->is_object(); }
  // The value under `key` (a key given twice keeps its last value, as the reader does).
  static std::optional<Value> member(Value object, std::string_view key) {
    // A payload may be any JSON value, 7 or a list say; asked for a member, it has none.
    if (!object->is_object()) return std::nullopt;
    auto it = object->find(key);
    if (it == object->end()) return std::nullopt;
    return &*it;
  }
  static std::optional<std::string_view> text(Value v) {
    if (!v->is_string()) return std::nullopt;
    return std::string_view(v->get_ref<const std::string&>());
  }
  static bool is_true(Value v) { return v->is_boolean() && v->get<bool>(); }
};

struct FastTree {
  using Value = dom::element;
  static bool is_object(Value v) { return v.is_object(); }
  static std::optional<Value> member(Value object, std::string_view key) {
    dom::element found;
    if (!json::fast::last_member(object, key, found)) return std::nullopt;
    return found;
  }
  static std::optional<std::string_view> text(Value v) {
    if (!v.is_string()) return std::nullopt;
    return std::string_view(v);
  }
  static bool is_true(Value v) { return v.is_bool() && bool(v); }
};

// The one reading rule of a message, over either tree.
template <class Tree>
TransferMessage message_from(typename Tree::Value root) {
  TransferMessage m;
  if (!Tree::is_object(root)) return m;
  const auto text_at = [](typename Tree::Value object,
                          std::string_view key) -> std::optional<std::string_view> {
    auto value = Tree::member(object, key);
    return value ? Tree::text(*value) : std::nullopt;
  };
  // Read before the type is looked at, so a message of an unknown type carries it too. Strings are
  // copied out because the views end with the tree.
  if (auto id = text_at(root, "transferId")) m.transfer_id = std::string(*id);
  const std::string_view type = text_at(root, "type").value_or("");
  const auto payload = Tree::member(root, "payload");
  if (type == "auth") {
    m.kind = TransferMessage::Kind::Auth;
    if (payload)
      if (auto key = text_at(*payload, "sessionKey")) m.session_key = std::string(*key);
  } else if (type == "data") {
    m.kind = TransferMessage::Kind::Data;
    if (payload) {
      if (auto chunk = text_at(*payload, "chunk")) m.chunk_bytes = chunk->size();
      auto last = Tree::member(*payload, "isLast");
      // Only the JSON value true marks the last chunk; 1, "true" or a missing field counts as
      // false.
      m.is_last = last && Tree::is_true(*last);
    }
  } else if (type == "complete") {
    m.kind = TransferMessage::Kind::Complete;
  } else if (type == "error") {
    m.kind = TransferMessage::Kind::Error;
    if (auto error = text_at(root, "error")) m.peer_error = std::string(*error);
  }
  return m;
}

// Whether the reference reads the value simdjson gave exactly so: no container at the depth where
// the reference's limit begins (`level` counts from 1 for the whole text) and no text holding an
// escaped lone surrogate.
bool reference_reads_alike(dom::element e, int level) {
  switch (e.type()) {
    case dom::element_type::ARRAY:
      // The root is level 1, so the deepest container let through is at kMaxDepth - 2: were the
      // limit 5, [[[1]]] would pass and [[[[1]]]] would go to the reference.
      if (level >= json::kMaxDepth - 1) return false;
      for (dom::element child : dom::array(e))
        if (!reference_reads_alike(child, level + 1)) return false;
      return true;
    case dom::element_type::OBJECT:
      if (level >= json::kMaxDepth - 1) return false;
      for (auto [key, value] : dom::object(e))
        if (!json::fast::readable_text(key) || !reference_reads_alike(value, level + 1))
          return false;
      return true;
    case dom::element_type::STRING:
      return json::fast::readable_text(std::string_view(e));
    default:
      return true;
  }
}

std::string reply(std::string_view transfer_id, std::string_view type,
                  std::string_view error = {}) {
  Json body = {{"transferId", transfer_id}, {"type", type}};
  // The acks pass no error, and their replies then lack the field altogether.
  if (!error.empty()) body["error"] = error;
  return json::dump(body);
}

}  // namespace

TransferMessage read_transfer_message(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return {};
  return message_from<ReferenceTree>(&*parsed);
}

// Kept between reads so that simdjson can reuse its buffers. A new parse invalidates the elements
// of the last one, which is harmless because message_from has copied what it keeps.
struct TransferMessageReader::Impl {
  dom::parser parser;
};

TransferMessageReader::TransferMessageReader() : impl_(std::make_unique<Impl>()) {}
TransferMessageReader::~TransferMessageReader() = default;

// `spare` counts the readable bytes behind the text. simdjson may read past the end, so when they
// are fewer than its padding, 0 for instance, it is told to copy the text first.
TransferMessage TransferMessageReader::read(std::string_view text, std::size_t spare) {
  dom::element root;
  // The reference skips a byte order mark; simdjson would refuse it.
  const bool parsed =
      !text.starts_with("\xEF\xBB\xBF") &&
      impl_->parser.parse(text.data(), text.size(), spare < simdjson::SIMDJSON_PADDING).get(root) ==
          simdjson::SUCCESS;
  // The order matters: root may be walked only after a successful parse.
  if (!parsed || !reference_reads_alike(root, 1)) return read_transfer_message(text);
  return message_from<FastTree>(root);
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
