// The transfer channel's messages, differentially: the session's fast reader gives every text
// the message the reference read gives it, whether the text is parsed in place (padding behind
// it) or copied; the replies to it are JSON that names its transfer.

#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "p2p/transfer_messages.h"
#include "support/json.h"

namespace p2p = vorda::p2p;

namespace {

bool same(const p2p::TransferMessage& a, const p2p::TransferMessage& b) {
  return a.kind == b.kind && a.transfer_id == b.transfer_id && a.session_key == b.session_key &&
         a.chunk_bytes == b.chunk_bytes && a.is_last == b.is_last && a.peer_error == b.peer_error;
}

void check_reply(const std::string& reply, const std::string& transfer_id) {
  const auto parsed = vorda::json::parse(reply);
  FUZZ_CHECK(parsed.ok() && parsed->is_object());
  const auto id = parsed->find("transferId");
  FUZZ_CHECK(id != parsed->end() && id->is_string());
  // Only an id that is UTF-8 comes back unchanged; the reply's writer replaces the rest.
  const auto again = vorda::json::parse(vorda::json::dump(vorda::json::Json(transfer_id)));
  FUZZ_CHECK(again.ok() && *id == *again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = vorda::fuzz::text_of(data, size);
  const auto reference = p2p::read_transfer_message(text);
  // A NUL after a message is trailing text: no message at all.
  if (text.find('\0') != std::string_view::npos)
    FUZZ_CHECK(reference.kind == p2p::TransferMessage::Kind::Ignored);
  // One reader for a session's messages, as the channel keeps one.
  static p2p::TransferMessageReader reader;
  FUZZ_CHECK(same(reader.read(text), reference));
  // In place: the message in a larger buffer, the room behind it readable.
  std::vector<char> padded(size + 64, '\0');
  std::memcpy(padded.data(), data, size);
  FUZZ_CHECK(same(reader.read(std::string_view(padded.data(), size), 64), reference));

  const auto& id = reference.transfer_id;
  for (const auto& reply : {p2p::auth_ack(id), p2p::data_ack(id), p2p::invalid_session_reply(id),
                            p2p::not_authenticated_reply(id)})
    check_reply(reply, id);
  return 0;
}
