#pragma once
// The sharing server's own reader of a request head: where the head ends, and what the server
// takes from it (method, path, bearer token, whether it asks for the transfer channel).
//
// The line rules are the ones this protocol's peers were built against, which are looser than
// HTTP/1.1's grammar: a line ends after "\n" and loses one "\r" before it (LF-only heads are
// answered); the request line is split at runs of Unicode white space and only its first two
// words count (no version is needed, and none is looked at); the path is compared whole, a query
// string included; the first line whose name is Authorization decides the token, and a folded
// (continued) line is never joined to it, so a token on a continuation line counts for nothing.
// Bytes that are not UTF-8 are read as U+FFFD.
//
// Where this reader is stricter than judging whatever one read returns, and why:
// - It reads the whole head, up to its empty line, at most `max_head_bytes` within the head
//   deadline: a head split over TCP segments keeps its key. A head still unfinished at the
//   deadline gets no answer, one past the cap a 431. At end of stream the bytes that came are
//   read as the whole head.
// - It looks for the token in the head's lines only, not in bytes after the empty line: what
//   else arrived in the same segment depends on timing, and a body is no header.
// - The transfer channel needs "/transfer" as the path (a query string may follow) and an
//   Upgrade field (its name in any case, any blanks) with websocket among its comma-separated
//   values. "/transfer" or "upgrade: websocket" anywhere else in the text (in another field, or
//   an upgrade on /share) does not hand a connection over to the WebSocket.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorda::p2p {

// The length of the head at the start of `bytes`, up to and including the empty line that ends
// it; none until that line has come. `line_start` is where the search goes on (start with 0 and
// pass the same variable again after appending bytes).
std::optional<std::size_t> head_length(std::string_view bytes, std::size_t& line_start);

struct RequestHead {
  std::string method;  // empty with `path` when the request line has fewer than two words
  std::string path;
  std::optional<std::string> token;
  bool transfer_channel = false;
  bool answerable() const { return !path.empty(); }
};

RequestHead read_request_head(std::string_view head);

// The token of an Authorization value in the bearer form ("Bearer <token>", the scheme in any
// case, one blank after it); none for any other form or an empty token.
std::optional<std::string> bearer_token(std::string_view authorization);

}  // namespace vorda::p2p
