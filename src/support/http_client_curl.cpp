#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "support/ascii.h"
#include "support/http_client.h"
#include "support/test_settings.h"

namespace vorda::http {
namespace {

void global_init() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

constexpr std::size_t kMaxHeadBytes = 1 << 20;

// Whether an answer of `status` carries a body whose announced length is to be held to the cap.
bool carries_body(const Request& request, long status) {
  return request.method != "HEAD" && status >= 200 && status != 204 && status != 304;
}

std::string too_large_text(const Request& request, const TooLarge& too_large) {
  if (request.too_large_text) return request.too_large_text(too_large);
  if (too_large.announced)
    return fmt::format("the response body of {} bytes is larger than the cap of {} bytes",
                       *too_large.announced, too_large.cap);
  return fmt::format("the response body is larger than the cap of {} bytes", too_large.cap);
}

struct Transfer {
  const Request* request = nullptr;
  StreamHandlers* handlers = nullptr;
  Response* response = nullptr;
  CURL* curl = nullptr;
  bool head_sent = false;
  bool stopped = false;
  std::optional<TooLarge> too_large;
  std::size_t head_bytes = 0;  // of all heads so far, redirects and interim answers included
  std::uint64_t body_bytes = 0;

  // Headers of intermediate responses (redirects, 100 Continue) are dropped when a new status
  // line starts, so only the final response's headers remain.
  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, size * count);
    // A peer that sends header lines without end is cut off instead of filling the memory.
    t->head_bytes += line.size();
    if (t->head_bytes > kMaxHeadBytes) return 0;
    if (line == "\r\n" || line == "\n") {
      // The head is complete: a caller waiting for the head hears of it before the first body
      // byte arrives, so a body that never comes still counts as read after the head.
      if (!t->on_head_end()) return 0;
    } else if (line.starts_with("HTTP/")) {
      t->response->headers.clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      t->response->headers.emplace_back(ascii::to_lower(line.substr(0, colon)),
                                        std::string(ascii::trim(line.substr(colon + 1))));
    }
    return size * count;
  }

  // Interim answers (1xx) and a redirect that is about to be followed are not the final head.
  bool on_head_end() {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return true;
    if (request->follow_redirects && status / 100 == 3 && response->header("location")) return true;
    return send_head();
  }

  bool send_head() {
    if (head_sent) return true;
    head_sent = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> content_length;
    if (length >= 0) content_length = static_cast<std::uint64_t>(length);
    if (handlers) {
      if (handlers->on_head_headers) handlers->on_head_headers(response->headers);
      if (handlers->on_head && !handlers->on_head(status, content_length)) {
        stopped = true;
        return false;
      }
    }
    if (content_length && carries_body(*request, status)) {
      if (*content_length > request->max_body_bytes) {
        too_large = TooLarge{request->max_body_bytes, content_length};
        return false;
      }
      // A length within the cap is room taken once, not grown piece by piece.
      if (!handlers) response->body.reserve(static_cast<std::size_t>(*content_length));
    }
    return true;
  }

  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(self);
    if (t->handlers->keep_going()) return 0;
    t->stopped = true;
    return 1;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t n = size * count;
    if (!t->send_head()) return CURL_WRITEFUNC_ERROR;
    // Checked before the piece is taken, so nothing past the cap is ever held or handed on.
    if (n > t->request->max_body_bytes - t->body_bytes) {
      t->too_large = TooLarge{t->request->max_body_bytes, std::nullopt};
      return CURL_WRITEFUNC_ERROR;
    }
    t->body_bytes += n;
    if (t->handlers) {
      if (t->handlers->on_data && !t->handlers->on_data({data, n})) {
        t->stopped = true;
        return CURL_WRITEFUNC_ERROR;
      }
    } else {
      t->response->body.append(data, n);
    }
    return n;
  }

  // The text of a transfer that the cap or a handler ended, if one did.
  std::optional<std::string> ended_text() const {
    if (too_large) return too_large_text(*request, *too_large);
    if (stopped) return handlers ? handlers->stopped_text : std::string("transfer stopped");
    return std::nullopt;
  }
};

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

Result<long> run(const Request& request, Transfer& transfer) {
  global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return err("failed to create the HTTP client");
  CURL* c = curl.get();
  transfer.curl = c;
  transfer.request = &request;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  const char* protocols = request.https_only ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
  if (!request.identity_encoding && request.accept_encoding)
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  if (request.low_speed) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, request.low_speed->bytes_per_second);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(request.low_speed->window.count()));
  }
  if (request.bypass_proxy) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  if (request.receive_buffer) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, *request.receive_buffer);
  if (request.timeout)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  if (request.connect_timeout)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout->count()));
  if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (!request.body.empty()) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
    }
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  if (request.identity_encoding)
    headers.reset(curl_slist_append(headers.release(), "Accept-Encoding: identity"));
  for (auto& [name, value] : request.headers) {
    auto line = fmt::format("{}: {}", name, value);
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // A test build may trust a throwaway CA and send named hosts to loopback servers.
  auto ca_file = test_settings::ca_file();
  if (ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file->c_str());
  std::unique_ptr<curl_slist, SlistDeleter> connect_to;
  for (const auto& entry : test_settings::connect_to())
    connect_to.reset(curl_slist_append(connect_to.release(), entry.c_str()));
  if (connect_to) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  if (transfer.handlers && transfer.handlers->keep_going) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode rc = curl_easy_perform(c);
  if (auto ended = transfer.ended_text()) return err(std::move(*ended));
  if (rc != CURLE_OK) {
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return err(fmt::format("error sending request for url ({}): {}", request.url, detail));
  }
  // A body-less answer (HEAD, 204, empty body) still reports its head.
  if (!transfer.send_head()) return err(transfer.ended_text().value_or("transfer stopped"));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace

void Request::apply(const TransferLimits& limits) {
  connect_timeout = limits.connect_timeout;
  low_speed = limits.low_speed;
}

std::optional<std::string> Response::header(std::string_view name) const {
  std::string wanted = ascii::to_lower(name);
  for (auto& [n, v] : headers)
    if (n == wanted) return v;
  return std::nullopt;
}

Result<Response> perform(const Request& request) {
  Response response;
  Transfer transfer;
  transfer.response = &response;
  auto status = run(request, transfer);
  if (!status) return std::move(status).take_error();
  response.status = *status;
  return response;
}

Result<long> stream(const Request& request, StreamHandlers& handlers) {
  Response response;
  Transfer transfer;
  transfer.response = &response;
  transfer.handlers = &handlers;
  return run(request, transfer);
}

}  // namespace vorda::http
