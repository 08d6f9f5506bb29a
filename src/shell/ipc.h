#pragma once
// A command call as the shell hands it to the dispatcher.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/file_body.h"
#include "support/json.h"
#include "support/result.h"

namespace vorda::shell {

// Answers one call exactly once. May be called from any thread; the shell completes the
// request on the main thread.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(std::string json_text) = 0;
  virtual void reject(std::string error_text) = 0;
  // Raw bytes (a file's content, a piece of a body). A responder without a channel for raw
  // answers sends them as a JSON array of byte values.
  virtual void resolve_bytes(std::vector<std::uint8_t> bytes) {
    resolve(json::dump(json::Json(std::move(bytes))));
  }
  // Raw bytes that lie in a file: a responder with a channel for them hands the file on to be
  // read a piece at a time as the answer goes out; one without reads it whole here (the caller's
  // thread, never the main one) and answers as resolve_bytes.
  virtual void resolve_file(std::shared_ptr<FileBody> body);
};

struct Payload {
  json::Arguments json;  // the arguments: the JSON body, or the header beside a raw body
  // The body as the page sent it when it sent raw bytes (application/octet-stream); the bytes
  // are held in a string so that they move, uncopied, from the request to where they go.
  std::optional<std::string> raw;
};

// A command's own bound on a JSON body: one of more than `bytes` bytes cannot hold arguments
// within the command's limits, and is refused with `refusal` once that much of it has been read,
// without being parsed. Held by the command's row, so it outlives every call.
struct BodyLimit {
  std::size_t bytes = 0;
  std::string_view refusal;
};

// A call's body as the page sent it, not read yet. Reading copies it out of the web view's
// request and parses it, which takes time for a large body: it is done off the main thread.
class UnreadBody {
 public:
  virtual ~UnreadBody() = default;
  // The payload, or the error text of a body that is too large or not a JSON object. `limit`
  // (null: none but the shell's own) bounds a JSON body; a raw body is not the arguments and is
  // read whole.
  virtual Result<Payload> read(const BodyLimit* limit) = 0;
};

struct Call {
  std::string command;
  Payload payload;
  std::shared_ptr<UnreadBody> unread;  // the payload still to read, or null
  std::string window_label;            // the calling web view's window
  std::uint64_t page = 0;              // the calling page: one load of the web view (0: none)
  std::string origin;                  // the page's origin
  std::shared_ptr<Responder> responder;
};

// Reads a call's unread body into its payload, once; whoever runs the call does it first, off
// the main thread.
inline Status read_payload(Call& call, const BodyLimit* limit = nullptr) {
  if (!call.unread) return {};
  auto payload = call.unread->read(limit);
  call.unread.reset();
  if (!payload) return std::move(payload).take_error();
  call.payload = std::move(*payload);
  return {};
}

}  // namespace vorda::shell
