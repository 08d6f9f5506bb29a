/*
 * Turns the body of an ipc request into a payload on the thread that runs the call.
 * unread_ipc_body wraps the stream in a WebViewBody; its read picks a cap and the matching
 * refusal, read_ipc_body gathers the bytes under that cap, and parse_ipc_payload makes the payload
 * from them.
 */
#include "shell/gtk/ipc_body.h"

#include <gio/gio.h>

#include <algorithm>

#include "shell/ipc_request.h"

namespace vorda::shell::gtk {
namespace {

constexpr std::size_t kPiece = 64 << 10;

class WebViewBody : public UnreadBody {
 public:
  WebViewBody(Shell& shell, GInputStream* stream, bool raw, std::string arguments)
      : shell_(shell), stream_(stream), raw_(raw), arguments_(std::move(arguments)) {}
  ~WebViewBody() override {
    if (!stream_) return;
    // WebKit's body stream holds the request's form data, whose references are counted
    // without locks: it is let go where WebKit made it.
    if (shell_.on_main_thread()) {
      g_object_unref(stream_);
    } else {
      // The lambda takes a copy of the pointer, not `this`: the object may be gone by the time the
      // main thread runs it.
      GInputStream* stream = stream_;
      shell_.post_to_main([stream] { g_object_unref(stream); });
    }
  }

  Result<Payload> read(const BodyLimit* limit) override {
    if (!stream_) return parse_ipc_payload(raw_, {}, arguments_);
    std::size_t cap = kMaxIpcBodyBytes;
    std::string refusal;
    // The call's own limit counts only for a body that is not raw, and only when it is tighter
    // than kMaxIpcBodyBytes.
    if (limit && !raw_ && limit->bytes < cap) {
      cap = limit->bytes;
      refusal = limit->refusal;
    } else {
      refusal = ipc_body_too_large();
    }
    auto body = read_ipc_body(stream_, cap, refusal);
    if (!body) return std::move(body).take_error();
    return parse_ipc_payload(raw_, std::move(*body), arguments_);
  }

 private:
  Shell& shell_;
  GInputStream* stream_;
  bool raw_;
  std::string arguments_;
};

}  // namespace

Result<std::string> read_ipc_body(GInputStream* stream, std::size_t cap,
                                  std::string_view too_large) {
  std::string body;
  char piece[kPiece];
  for (;;) {
    // One byte beyond the cap tells a body of exactly `cap` bytes from a larger one.
    const std::size_t room = std::min(sizeof piece, cap + 1 - body.size());
    GError* error = nullptr;
    gssize n = g_input_stream_read(stream, piece, room, nullptr, &error);
    if (n < 0) {
      std::string text = std::string("invalid ipc body: ") + error->message;
      g_error_free(error);
      return err(std::move(text));
    }
    // `room` is at least 1, since a body past the cap was already refused, so 0 can only mean the
    // end of the stream. With a cap of 100 and 100 bytes held, `room` is 1: reading 0 accepts the
    // body, reading 1 makes 101 and refuses it.
    if (n == 0) return body;
    body.append(piece, static_cast<std::size_t>(n));
    if (body.size() > cap) return err(std::string(too_large));
  }
}

std::shared_ptr<UnreadBody> unread_ipc_body(Shell& shell, GInputStream* stream, bool raw,
                                            std::string arguments) {
  return std::make_shared<WebViewBody>(shell, stream, raw, std::move(arguments));
}

}  // namespace vorda::shell::gtk
