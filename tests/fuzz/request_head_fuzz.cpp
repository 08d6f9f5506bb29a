// The sharing server's handling of a request head, in process: the bytes as they might come in
// pieces, where the head ends, what is read from it, and the answer it gets. The end of the head
// does not depend on how the bytes were split; the answer is a well-formed HTTP response whose
// JSON body parses; a head handed to the transfer channel asks for /transfer and is read by the
// WebSocket's own parser of the upgrade request without a fault.

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "fuzz_check.h"
#include "p2p/http_routes.h"
#include "p2p/p2p_state.h"
#include "p2p/request_head.h"
#include "support/json.h"
#include "support/unicode.h"

namespace p2p = vorda::p2p;
namespace http = boost::beast::http;

namespace {

constexpr std::string_view kKey = "fuzz-key";

// The head's end found from the bytes given in pieces of `step`, as reads might bring them.
std::optional<std::size_t> length_in_pieces(std::string_view bytes, std::size_t step) {
  std::size_t line_start = 0;
  for (std::size_t have = std::min(step, bytes.size());;
       have = std::min(have + step, bytes.size())) {
    if (auto end = p2p::head_length(bytes.substr(0, have), line_start)) return end;
    if (have == bytes.size()) return std::nullopt;
  }
}

void check_response(const p2p::Response& response) {
  FUZZ_CHECK(response.head.starts_with("HTTP/1.1 "));
  const auto end = response.head.find("\r\n\r\n");
  FUZZ_CHECK(end != std::string::npos);
  if (response.head.find("Content-Type: application/json") != std::string::npos) {
    FUZZ_CHECK(end + 4 == response.head.size());
    FUZZ_CHECK(vorda::json::parse(response.body).ok());
  }
}

void check_upgrade_parse(std::string_view head) {
  http::request_parser<http::empty_body> parser;
  parser.header_limit(16 * 1024);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(head.data(), head.size()), ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = vorda::fuzz::text_of(data, size);
  const auto whole = length_in_pieces(bytes, bytes.size() + 1);
  for (std::size_t step : {1, 3, 17}) FUZZ_CHECK(length_in_pieces(bytes, step) == whole);
  if (whole) FUZZ_CHECK(*whole <= size && bytes[*whole - 1] == '\n');

  // At end of stream the bytes that came are the whole head.
  const auto head_bytes = bytes.substr(0, whole.value_or(size));
  const p2p::RequestHead head = p2p::read_request_head(head_bytes);
  FUZZ_CHECK(vorda::unicode::valid_utf8(head.method) && vorda::unicode::valid_utf8(head.path));
  FUZZ_CHECK(head.method.empty() == head.path.empty());
  if (head.token)
    FUZZ_CHECK(!head.token->empty() && p2p::bearer_token("Bearer " + *head.token) == head.token);
  if (head.transfer_channel) {
    FUZZ_CHECK(head.path == "/transfer" || head.path.starts_with("/transfer?"));
    check_upgrade_parse(head_bytes);
    return 0;
  }
  if (!head.answerable()) return 0;

  const bool authorized = head.token == kKey;
  const p2p::ServerIdentity identity{"device", "Device", std::nullopt, 4000};
  static const auto staged = p2p::make_staged_share("share", "blob");
  for (const auto& share : {std::shared_ptr<const p2p::StagedShare>(), staged})
    check_response(p2p::respond(head.method, head.path, authorized, share, identity));
  return 0;
}
