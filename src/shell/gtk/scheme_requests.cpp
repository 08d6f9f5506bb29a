// WebKit's scheme requests turned into SchemeRequest values, and SchemeResponse values into
// WebKit's scheme responses, for the three schemes of the program. Nothing here reads a body
// on the main thread: ipc bodies are read where the call runs, file bodies by WebKit's
// asynchronous reads.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>

#include "shell/access.h"
#include "shell/asset_response.h"
#include "shell/gtk/file_stream.h"
#include "shell/gtk/ipc_body.h"
#include "shell/gtk/shell_gtk.h"
#include "shell/gtk/view_pace.h"
#include "shell/gtk/window_gtk.h"
#include "shell/ipc_request.h"
#include "shell/own_content.h"
#include "support/ascii.h"
#include "support/logging.h"

namespace vorda::shell::gtk {
namespace {

// Callback for soup_message_headers_foreach, where `out` is the SchemeRequest being filled. Name
// and value belong to the soup headers, so they are copied.
void add_header(const char* name, const char* value, gpointer out) {
  static_cast<SchemeRequest*>(out)->headers.emplace_back(name, value);
}

// Method, URI and headers; the body stays in the request for whoever runs the call.
SchemeRequest read_request(WebKitURISchemeRequest* request) {
  SchemeRequest out;
  // Without a method from WebKit the default of SchemeRequest stays: a null must not be assigned
  // to the string.
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) out.method = method;
  out.uri = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request))
    soup_message_headers_foreach(headers, add_header, &out);
  return out;
}

const char* reason_phrase(int status) {
  const char* phrase = soup_status_get_phrase(static_cast<guint>(status));
  return phrase ? phrase : "";
}

// The body's stream: a file body is read by WebKit a piece at a time, off the main thread, at
// the pace that the requesting view's process takes the pieces in.
GInputStream* body_stream(WebKitURISchemeRequest* request, SchemeResponse& response, gint64& size) {
  // A file wins over bytes, and bytes over the text body. A response with none of them ends in the
  // text branch and gives a stream of zero bytes.
  if (response.file) {
    // The length has to be taken before the file is moved into its stream below.
    size = static_cast<gint64>(response.file->length());
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    return file_body_stream(std::move(response.file), view ? ViewPace::of(view) : nullptr);
  }
  GBytes* bytes = nullptr;
  if (!response.bytes.empty()) {
    // The vector moves to the heap and the GBytes points straight at its buffer, so the data is
    // not copied; the free function deletes the vector when the last reference to the bytes goes.
    // The text branch works the same way.
    auto* raw = new std::vector<std::uint8_t>(std::move(response.bytes));
    bytes = g_bytes_new_with_free_func(
        raw->data(), raw->size(),
        [](gpointer r) { delete static_cast<std::vector<std::uint8_t>*>(r); }, raw);
  } else {
    auto* text = new std::string(std::move(response.body));
    bytes = g_bytes_new_with_free_func(
        text->data(), text->size(), [](gpointer t) { delete static_cast<std::string*>(t); }, text);
  }
  size = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The memory stream holds its own reference to the bytes, so this one is given up.
  g_bytes_unref(bytes);
  return stream;
}

// Answers a request with a response of any kind. The response comes by value because body_stream
// moves the body out of it; status and headers are left in place and are read afterwards. The
// caller's reference to the request is not touched.
void finish(WebKitURISchemeRequest* request, SchemeResponse response) {
  gint64 size = 0;
  GInputStream* stream = body_stream(request, response, size);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status),
                                        reason_phrase(response.status));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    // The content type goes to WebKit through its own setter and also stays among the headers
    // appended below.
    if (ascii::iequals(name, "Content-Type"))
      webkit_uri_scheme_response_set_content_type(answer, value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
}

// Who sent a scheme request: its Origin header and the web view it came from.
RequestSource source_of(GtkShell& shell, WebKitURISchemeRequest* request, const SchemeRequest& in) {
  // A missing Origin header leaves `origin` unset, not empty, so that the rules can tell the two
  // apart. A request without a view, or from a view that belongs to no window of the shell, does
  // not count as coming from a configured view.
  RequestSource source;
  if (const std::string* origin = in.header("Origin")) source.origin = *origin;
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  source.configured_view = view && shell.window_of(view);
  if (const char* page = view ? webkit_web_view_get_uri(view) : nullptr) source.page = page;
  return source;
}

// Completes one ipc request exactly once, on the main thread, whichever thread answers.
class IpcResponder : public Responder {
 public:
  // Takes a reference to the request, which must live on after the WebKit callback that delivered
  // it has returned; complete gives it back once the answer is out.
  IpcResponder(GtkShell& shell, WebKitURISchemeRequest* request, std::string what)
      : shell_(shell),
        request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
        what_(std::move(what)) {}
  ~IpcResponder() override {
    // The exchange lets one caller through, whichever threads compete: the first sees false and
    // completes, later ones see true and do nothing. As the destructor goes through it too,
    // complete runs exactly once and the request's reference is dropped exactly once.
    if (!answered_.exchange(true)) {
      // Dropped unanswered: never leave the page's promise hanging.
      complete(ipc_failure("the command ended without an answer"));
    }
  }
  void resolve(std::string json_text) override {
    if (!answered_.exchange(true)) complete(ipc_success(std::move(json_text)));
  }
  void reject(std::string error_text) override {
    if (!answered_.exchange(true)) complete(ipc_failure(error_text));
  }
  void resolve_bytes(std::vector<std::uint8_t> bytes) override {
    if (!answered_.exchange(true)) complete(ipc_bytes(std::move(bytes)));
  }
  void resolve_file(std::shared_ptr<FileBody> body) override {
    if (!answered_.exchange(true)) complete(ipc_file(std::move(body)));
  }

 private:
  void complete(SchemeResponse response) {
    // The closure carries the request and a copy of the label, and must not capture `this`: when
    // the destructor answers from another thread, the responder is gone before the main thread
    // runs the closure.
    WebKitURISchemeRequest* request = request_;
    auto finish_here = [request, what = what_, response = std::move(response)]() mutable {
      finish(request, std::move(response));
      log::get()->debug("ipc {} answered", log::printable(what));
      g_object_unref(request);
    };
    if (shell_.on_main_thread())
      finish_here();
    else
      shell_.post_to_main(std::move(finish_here));
  }

  GtkShell& shell_;
  WebKitURISchemeRequest* request_;
  std::string what_;  // "<command> from <window>", for the debug log
  std::atomic<bool> answered_{false};
};

}  // namespace

void GtkShell::handle_own_request(void* raw) {
  auto* request = static_cast<WebKitURISchemeRequest*>(raw);
  const char* path = webkit_uri_scheme_request_get_path(request);
  finish(request, serve_asset(config_->assets, config_->content_security_policy, path ? path : ""));
}

// Takes an ipc request from its arrival to a running call: the preflight, the verdict on caller
// and command, the parsing, then the plugin or the general handler. Until the responder exists,
// each early return must finish the request itself; after that, answers go through the responder
// alone.
void GtkShell::handle_ipc_request(void* raw) {
  auto* request = static_cast<WebKitURISchemeRequest*>(raw);
  SchemeRequest in = read_request(request);
  // A preflight has no command to run, so it is answered before the caller or the path is looked
  // at.
  if (in.method == "OPTIONS") {
    finish(request, ipc_preflight());
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string command = ipc_command_name(path ? path : "");
  GtkAppWindow* caller = window_of(webkit_uri_scheme_request_get_web_view(request));
  // A view without a window of the shell gives an empty label, and page 0 further down.
  const std::string label = caller ? caller->label() : std::string();
  // Decided before the call is parsed: other content learns nothing of the channel but the
  // refusal, whatever it sends.
  const RequestSource source = source_of(*this, request, in);
  const Caller who{label, label, own_content_.may_call_commands(source)};
  // Used while no plugins are set, since decide takes a host and not a pointer.
  static const PluginHost kNoPlugins;
  const Verdict verdict =
      decide(config_->authority.tables, who, command, plugins_ ? *plugins_ : kNoPlugins);
  if (verdict.route == Verdict::Route::Refused) {
    log::get()->info("ipc {} refused: {}", log::printable(command),
                     who.own_content ? log::printable(verdict.error) : "not the own content");
    finish(request, ipc_failure(verdict.error));
    return;
  }
  auto parsed = parse_ipc_request(in, path ? path : "");
  if (!parsed) {
    finish(request, ipc_failure(parsed.error()));
    return;
  }
  Call call;
  call.command = std::move(parsed->command);
  // WebKit hands over a reference to the body stream, or null without a body; the UnreadBody made
  // here takes it and releases it.
  call.unread = unread_ipc_body(*this, webkit_uri_scheme_request_get_http_body(request),
                                parsed->raw, std::move(parsed->arguments));
  call.window_label = label;
  call.page = caller ? caller->page() : 0;
  call.origin = source.origin.value_or(std::string(kOwnOrigin));
  std::string what = call.command + " from " + call.window_label;
  log::get()->debug("ipc {}", log::printable(what));
  // From here on a forgotten answer cannot hang the page: when the last copy of the call drops the
  // responder, its destructor fails the request.
  call.responder = std::make_shared<IpcResponder>(*this, request, std::move(what));
  if (verdict.route == Verdict::Route::Plugin) {
    plugins_->handle(call);
    return;
  }
  if (!ipc_handler_) {
    call.responder->reject("the command channel is not ready");
    return;
  }
  ipc_handler_(std::move(call));
}

// Answers a request for a scheme found in scheme_handlers_. An unknown scheme gets its 404 before
// the sender is looked at.
void GtkShell::handle_custom_request(const std::string& scheme, void* raw) {
  auto* request = static_cast<WebKitURISchemeRequest*>(raw);
  auto it = scheme_handlers_.find(scheme);
  if (it == scheme_handlers_.end()) {
    finish(request, {404, {}, ""});
    return;
  }
  SchemeRequest in = read_request(request);
  if (!own_content_.may_read_data(source_of(*this, request, in))) {
    log::get()->info("{} refused: not the own content", log::printable(in.uri));
    // The header lets a page of another origin see the 403 itself; without it the page's script
    // would get only a general network error.
    finish(request, {403, {{"Access-Control-Allow-Origin", "*"}}, "Forbidden"});
    return;
  }
  // The handler runs right here and sees method, URI and headers, but no body, as read_request
  // leaves that behind. A large answer is best returned as a file, which is streamed and not held
  // in memory whole.
  finish(request, it->second(in));
}

}  // namespace vorda::shell::gtk
