/*
 * Turns a page's fetch calls into checked requests and drives them as resources of that page. A
 * request is read and judged against the URL scope first, then becomes a Fetch in the resource
 * table, and the page gets its number. The later calls look the Fetch up by that number: sending
 * and reading hand it a callback that answers the page, cancelling ends it. The scope comes
 * through a cell that may still be empty, so fetch looks at it per call.
 */
#include "shell/plugins/http_plugin.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "support/ascii.h"

namespace vorda::shell::plugins {
namespace {

// The limit when the page names none; kRows also passes it to the argument's specification.
constexpr unsigned kMaxRedirections = 20;

// RFC 9110 token characters.
bool is_token(std::string_view text) {
  constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  // The test for an empty text is needed, since all_of alone would accept one.
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return ascii::is_alnum(c) || kExtra.find(c) != std::string_view::npos;
  });
}

// Methods written in any case mean the standard one; others are sent as written.
std::string normalized_method(const std::string& method) {
  constexpr std::array<std::string_view, 6> kStandard = {"DELETE",  "GET",  "HEAD",
                                                         "OPTIONS", "POST", "PUT"};
  // "get" becomes "GET", while "patch" is not in the list and stays "patch".
  auto up = ascii::to_upper(method);
  return std::find(kStandard.begin(), kStandard.end(), up) != kStandard.end() ? up : method;
}

// The client frames the message and names the peer itself; a page's value for these could
// split or redirect the request.
bool reserved_header(std::string_view name) {
  constexpr std::array<std::string_view, 4> kReserved = {"host", "content-length",
                                                         "transfer-encoding", "connection"};
  // Compared without regard to case, so "HOST" is caught like "host".
  return std::any_of(kReserved.begin(), kReserved.end(),
                     [&](std::string_view r) { return ascii::iequals(name, r); });
}

bool breaks_lines(std::string_view text) {
  // The length 3 is given because the set holds a NUL, at which a plain literal would end.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

Result<std::vector<std::pair<std::string, std::string>>> read_headers(const OperationCall& c) {
  const auto& given = c.args.get("headers");
  std::vector<std::pair<std::string, std::string>> out;
  if (given.is_null()) return out;
  auto shape = [&] {
    return err(args::argument_error("headers", c.call.command,
                                    "expected an array of [name, value] pairs"));
  };
  if (!given.is_array()) return shape();
  for (const auto& pair : given) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      return shape();
    auto name = pair[0].get<std::string>();
    auto value = pair[1].get<std::string>();
    // The name is checked first, so the errors below quote only names that are tokens.
    if (!is_token(name)) return err("invalid header name");
    if (breaks_lines(value)) return err(fmt::format("invalid value of the header {}", name));
    if (reserved_header(name)) return err(fmt::format("forbidden header: {}", name));
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

Result<FetchRequest> read_fetch_request(OperationCall& c, const UrlScope& scope) {
  FetchRequest request;
  const auto& text = c.args.text("url");
  VORDA_TRY(parsed, url::parse(text));
  // The scope judges the parsed URL, the same object that goes into the request, not the text.
  if (!scope.allows(*parsed)) return url_not_allowed(text);
  request.url = std::move(*parsed);
  if (auto method = c.args.optional_text("method")) {
    if (!is_token(*method)) return err(fmt::format("invalid HTTP method: {}", *method));
    request.method = normalized_method(*method);
  }
  VORDA_TRY(headers, read_headers(c));
  request.headers = std::move(*headers);
  // Checked against the normalized method, so a body with "get" is refused too; an empty body
  // passes.
  if (auto body = take_content(c, "body")) {
    if ((request.method == "GET" || request.method == "HEAD") && !body->empty())
      return err(fmt::format("a {} request takes no body", request.method));
    request.body = std::move(*body);
  }
  request.max_redirections =
      static_cast<unsigned>(c.args.optional_unsigned("maxRedirections").value_or(kMaxRedirections));
  return request;
}

struct Http {
  const SetOnce<UrlScope>& scope;
  Runtime& runtime;
  ResourceTable& resources;
};

Result<Reply> fetch(Http& http, OperationCall& c) {
  // Calls arrive only once the context, and with it the scope, is in place.
  const UrlScope* s = http.scope.get();
  if (!s) return err("the HTTP scope is not ready");
  VORDA_TRY(request, read_fetch_request(c, *s));
  // The Fetch gets the scope as well as the request, since redirects bring new URLs to judge.
  auto started = std::make_shared<Fetch>(std::move(*request), *s, http.runtime.transfers());
  return Reply(std::to_string(http.resources.add(c.call.page, std::move(started))));
}

// These two answer from the transfer loop once the head or a piece is there.
Result<Reply> fetch_send(Http& http, OperationCall& c) {
  // A number that names no fetch of this page fails here at once; later failures reach the page
  // through the callback.
  VORDA_TRY(fetch, page_resource<Fetch>(http.resources, c));
  (*fetch)->send([answer = c.later()](Result<std::string> head) {
    if (!head) return answer(std::move(head).take_error());
    answer(json_reply(std::move(*head)));
  });
  return answered_later();
}

Result<Reply> fetch_read_body(Http& http, OperationCall& c) {
  VORDA_TRY(fetch, page_resource<Fetch>(http.resources, c));
  (*fetch)->read_body([answer = c.later()](Result<Bytes> piece) {
    if (!piece) return answer(std::move(piece).take_error());
    answer(Reply(std::move(*piece)));
  });
  return answered_later();
}

// Both end the transfer and forget the fetch: after either, the page has nothing left to read.
Result<Reply> fetch_cancel(Http& http, OperationCall& c) {
  // The `true` sets this lookup apart from the others: nothing else here takes the fetch out of
  // the table. The pointer held here still serves cancel().
  VORDA_TRY(fetch, page_resource<Fetch>(http.resources, c, true));
  (*fetch)->cancel();
  return reply_null();
}

using namespace shorthand;

// The fetch row must stay first: read_fetch_request reads its arguments by kRows[0]. The kLater
// rows are those whose functions answer through c.later().
const OperationRow<Http> kRows[] = {
    {"fetch",
     {text("url"), optional_text("method"), any("headers"), optional_bytes("body"),
      optional_count("maxRedirections", kMaxRedirections)},
     kPool,
     fetch},
    {"fetch_send", {resource_id()}, kLater, fetch_send},
    {"fetch_read_body", {resource_id()}, kLater, fetch_read_body},
    {"fetch_cancel", {resource_id()}, kPool, fetch_cancel},
    {"fetch_cancel_body", {resource_id()}, kPool, fetch_cancel},
};

}  // namespace

Result<FetchRequest> read_fetch_request(Call& call, const UrlScope& scope) {
  VORDA_TRY(args,
            args::read_arguments(call.command, kRows[0].args, call.payload, args::Reader::Plugin));
  OperationCall c{call, *args};
  return read_fetch_request(c, scope);
}

PluginOperations http_operations(const SetOnce<UrlScope>& scope, Runtime& runtime,
                                 ResourceTable& resources) {
  return operations_of(std::make_shared<Http>(Http{scope, runtime, resources}), kRows, &runtime);
}

}  // namespace vorda::shell::plugins
