#include "shell/plugins/http_plugin.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "support/ascii.h"

namespace vorda::shell::plugins {
namespace {

constexpr unsigned kMaxRedirections = 20;

// RFC 9110 token characters.
bool is_token(std::string_view text) {
  constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return ascii::is_alnum(c) || kExtra.find(c) != std::string_view::npos;
  });
}

// Methods written in any case mean the standard one; others are sent as written.
std::string normalized_method(const std::string& method) {
  constexpr std::array<std::string_view, 6> kStandard = {"DELETE",  "GET",  "HEAD",
                                                         "OPTIONS", "POST", "PUT"};
  auto up = ascii::to_upper(method);
  return std::find(kStandard.begin(), kStandard.end(), up) != kStandard.end() ? up : method;
}

// The client frames the message and names the peer itself; a page's value for these could
// split or redirect the request.
bool reserved_header(std::string_view name) {
  constexpr std::array<std::string_view, 4> kReserved = {"host", "content-length",
                                                         "transfer-encoding", "connection"};
  return std::any_of(kReserved.begin(), kReserved.end(),
                     [&](std::string_view r) { return ascii::iequals(name, r); });
}

bool breaks_lines(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

Result<std::vector<std::pair<std::string, std::string>>> read_headers(const Args& args) {
  const auto& given = args.value("headers");
  std::vector<std::pair<std::string, std::string>> out;
  if (given.is_null()) return out;
  auto shape = [&] { return args.invalid("headers", "expected an array of [name, value] pairs"); };
  if (!given.is_array()) return shape();
  for (const auto& pair : given) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      return shape();
    auto name = pair[0].get<std::string>();
    auto value = pair[1].get<std::string>();
    if (!is_token(name)) return err("invalid header name");
    if (breaks_lines(value)) return err(fmt::format("invalid value of the header {}", name));
    if (reserved_header(name)) return err(fmt::format("forbidden header: {}", name));
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

Result<std::shared_ptr<Fetch>> fetch_of(const Call& call, ResourceTable& resources, bool take) {
  Args args(call);
  VORDA_TRY(rid, resource_id(args));
  auto fetch =
      take ? resources.take<Fetch>(call.page, *rid) : resources.get<Fetch>(call.page, *rid);
  if (!fetch) return unknown_resource(*rid);
  return fetch;
}

}  // namespace

Result<FetchRequest> read_fetch_request(Call& call, const UrlScope& scope) {
  Args args(call);
  FetchRequest request;
  VORDA_TRY(text, args.text("url"));
  VORDA_TRY(parsed, url::parse(*text));
  if (!scope.allows(*parsed)) return url_not_allowed(*text);
  request.url = std::move(*parsed);
  VORDA_TRY(method, args.optional_text("method"));
  if (*method) {
    if (!is_token(**method)) return err(fmt::format("invalid HTTP method: {}", **method));
    request.method = normalized_method(**method);
  }
  VORDA_TRY(headers, read_headers(args));
  request.headers = std::move(*headers);
  VORDA_TRY(body, take_content(call, "body"));
  if (*body) {
    if ((request.method == "GET" || request.method == "HEAD") && !(*body)->empty())
      return err(fmt::format("a {} request takes no body", request.method));
    request.body = std::move(**body);
  }
  VORDA_TRY(redirections, args.optional_count("maxRedirections", kMaxRedirections));
  request.max_redirections = static_cast<unsigned>(redirections->value_or(kMaxRedirections));
  return request;
}

Operations http_operations(const SetOnce<UrlScope>& scope, Runtime& runtime,
                           ResourceTable& resources) {
  const SetOnce<UrlScope>* cell = &scope;
  Runtime* r = &runtime;
  ResourceTable* table = &resources;
  Operations ops;
  ops["fetch"] = off_main(runtime, [cell, r, table](Call& call) -> Result<Reply> {
    // Calls arrive only once the context, and with it the scope, is in place.
    const UrlScope* s = cell->get();
    if (!s) return err("the HTTP scope is not ready");
    VORDA_TRY(request, read_fetch_request(call, *s));
    auto fetch = std::make_shared<Fetch>(std::move(*request), *s, r->transfers());
    return Reply(std::to_string(table->add(call.page, std::move(fetch))));
  });
  // These two answer from the transfer loop once the head or a piece is there.
  ops["fetch_send"] = off_main_later(runtime, [table](const Call& call, Later answer) {
    auto fetch = fetch_of(call, *table, false);
    if (!fetch) return answer(std::move(fetch).take_error());
    (*fetch)->send([answer](Result<std::string> head) {
      if (!head) return answer(std::move(head).take_error());
      answer(json_reply(std::move(*head)));
    });
  });
  ops["fetch_read_body"] = off_main_later(runtime, [table](const Call& call, Later answer) {
    auto fetch = fetch_of(call, *table, false);
    if (!fetch) return answer(std::move(fetch).take_error());
    (*fetch)->read_body([answer](Result<Bytes> piece) {
      if (!piece) return answer(std::move(piece).take_error());
      answer(Reply(std::move(*piece)));
    });
  });
  // Both end the transfer and forget the fetch: after either, the page has nothing left to read.
  for (const char* name : {"fetch_cancel", "fetch_cancel_body"}) {
    ops[name] = off_main(runtime, [table](const Call& call) -> Result<Reply> {
      VORDA_TRY(fetch, fetch_of(call, *table, true));
      (*fetch)->cancel();
      return Reply(std::string("null"));
    });
  }
  return ops;
}

}  // namespace vorda::shell::plugins
