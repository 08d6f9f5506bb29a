/*
 * Both blocking calls go through run(), which makes a handle for one request, drives it on the
 * calling thread and lets finish() turn the outcome into a status or an error text.
 */
#include "support/http_client.h"

#include "support/ascii.h"
#include "support/http_easy.h"

namespace vorda::http {
namespace {

Result<long> run(const Request& request, StreamHandlers* handlers, Response& response) {
  auto easy = detail::Easy::make(request, handlers, response);
  if (!easy) return err("failed to create the HTTP client");
  return easy->finish(curl_easy_perform(easy->handle()));
}

}  // namespace

void Request::apply(const TransferLimits& limits) {
  connect_timeout = limits.connect_timeout;
  low_speed = limits.low_speed;
}

std::optional<std::string> Response::header(std::string_view name) const {
  std::string wanted = ascii::to_lower(name);
  // Stored names are already lower-cased, so only `name` is converted; of repeated headers the
  // first wins.
  for (auto& [n, v] : headers)
    if (n == wanted) return v;
  return std::nullopt;
}

Result<Response> perform(const Request& request) {
  Response response;
  auto status = run(request, nullptr, response);
  // A body read in part is dropped with `response`.
  if (!status) return std::move(status).take_error();
  response.status = *status;
  return response;
}

Result<long> stream(const Request& request, StreamHandlers& handlers) {
  Response response;
  return run(request, &handlers, response);
}

}  // namespace vorda::http
