#include "support/http_easy.h"

#include <fmt/format.h>

#include "support/ascii.h"
#include "support/test_settings.h"

namespace vorda::http::detail {
namespace {

void global_init() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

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

void set_body(CURL* c, const std::string& body) {
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
}

}  // namespace

std::unique_ptr<Easy> Easy::make(const Request& request, StreamHandlers* handlers,
                                 Response& response) {
  global_init();
  std::unique_ptr<Easy> easy(new Easy);
  easy->curl_ = curl_easy_init();
  if (!easy->curl_) return nullptr;
  easy->request_ = &request;
  easy->handlers_ = handlers;
  easy->response_ = &response;
  CURL* c = easy->curl_;
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, easy->errbuf_);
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
    set_body(c, request.body);
  } else if (request.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (!request.body.empty()) set_body(c, request.body);
  }
  if (request.identity_encoding)
    easy->headers_ = curl_slist_append(easy->headers_, "Accept-Encoding: identity");
  for (auto& [name, value] : request.headers) {
    auto line = fmt::format("{}: {}", name, value);
    easy->headers_ = curl_slist_append(easy->headers_, line.c_str());
  }
  if (easy->headers_) curl_easy_setopt(c, CURLOPT_HTTPHEADER, easy->headers_);
  // A test build may trust a throwaway CA and send named hosts to loopback servers.
  if (auto ca_file = test_settings::ca_file())
    curl_easy_setopt(c, CURLOPT_CAINFO, ca_file->c_str());
  for (const auto& entry : test_settings::connect_to())
    easy->connect_to_ = curl_slist_append(easy->connect_to_, entry.c_str());
  if (easy->connect_to_) curl_easy_setopt(c, CURLOPT_CONNECT_TO, easy->connect_to_);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Easy::on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, easy.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Easy::on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, easy.get());
  if (handlers && handlers->keep_going) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Easy::on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, easy.get());
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  return easy;
}

Easy::~Easy() {
  if (curl_) curl_easy_cleanup(curl_);
  curl_slist_free_all(headers_);
  curl_slist_free_all(connect_to_);
}

// Headers of intermediate responses (redirects, 100 Continue) are dropped when a new status
// line starts, so only the final response's headers remain.
size_t Easy::on_header(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Easy*>(self);
  std::string_view line(data, size * count);
  // A peer that sends header lines without end is cut off instead of filling the memory.
  t->head_bytes_ += line.size();
  if (t->head_bytes_ > kMaxHeadBytes) {
    t->head_too_large_ = true;
    return 0;
  }
  if (line == "\r\n" || line == "\n") {
    // The head is complete: a caller waiting for the head hears of it before the first body
    // byte arrives, so a body that never comes still counts as read after the head.
    if (!t->on_head_end()) return 0;
  } else if (line.starts_with("HTTP/")) {
    t->response_->headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->response_->headers.emplace_back(ascii::to_lower(line.substr(0, colon)),
                                       std::string(ascii::trim(line.substr(colon + 1))));
  }
  return size * count;
}

// Interim answers (1xx) and a redirect that is about to be followed are not the final head.
bool Easy::on_head_end() {
  long status = 0;
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return true;
  if (request_->follow_redirects && status / 100 == 3 && response_->header("location")) return true;
  return send_head();
}

bool Easy::send_head() {
  if (head_sent_) return true;
  head_sent_ = true;
  long status = 0;
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::optional<std::uint64_t> content_length;
  if (length >= 0) content_length = static_cast<std::uint64_t>(length);
  if (handlers_) {
    if (handlers_->on_head_headers) handlers_->on_head_headers(response_->headers);
    if (handlers_->on_head && !handlers_->on_head(status, content_length)) {
      stopped_ = true;
      return false;
    }
  }
  if (content_length && carries_body(*request_, status)) {
    if (*content_length > request_->max_body_bytes) {
      too_large_ = TooLarge{request_->max_body_bytes, content_length};
      return false;
    }
    // A length within the cap is room taken once, not grown piece by piece.
    if (!handlers_) response_->body.reserve(static_cast<std::size_t>(*content_length));
  }
  return true;
}

int Easy::on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Easy*>(self);
  if (t->handlers_->keep_going()) return 0;
  t->stopped_ = true;
  return 1;
}

size_t Easy::on_body(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Easy*>(self);
  size_t n = size * count;
  if (!t->send_head()) return CURL_WRITEFUNC_ERROR;
  // A reader that has enough for now: libcurl keeps the piece and offers it again on resume.
  if (t->handlers_ && t->handlers_->hold && t->handlers_->hold()) {
    t->held_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // Checked before the piece is taken, so nothing past the cap is ever held or handed on.
  if (n > t->request_->max_body_bytes - t->body_bytes_) {
    t->too_large_ = TooLarge{t->request_->max_body_bytes, std::nullopt};
    return CURL_WRITEFUNC_ERROR;
  }
  t->body_bytes_ += n;
  if (t->handlers_) {
    if (t->handlers_->on_data && !t->handlers_->on_data({data, n})) {
      t->stopped_ = true;
      return CURL_WRITEFUNC_ERROR;
    }
    t->took_pieces_ = true;
  } else {
    t->response_->body.append(data, n);
  }
  return n;
}

// The text of a transfer that the cap, the head cap or a handler ended, if one did.
std::optional<std::string> Easy::ended_text() const {
  if (too_large_) return too_large_text(*request_, *too_large_);
  if (head_too_large_)
    return fmt::format("the response head from {} is larger than the limit of {} KiB",
                       request_->url, kMaxHeadBytes / 1024);
  if (stopped_) return handlers_ ? handlers_->stopped_text : std::string("transfer stopped");
  return std::nullopt;
}

Result<long> Easy::finish(CURLcode rc) {
  if (auto ended = ended_text()) return err(std::move(*ended));
  // libcurl (7.88) refuses a header line past CURL_MAX_HTTP_HEADER with its out-of-memory code
  // and no text of its own.
  if (rc == CURLE_OUT_OF_MEMORY && !head_sent_)
    return err(
        fmt::format("the response head from {} has a header line larger than the limit of "
                    "{} KiB",
                    request_->url, CURL_MAX_HTTP_HEADER / 1024));
  if (rc != CURLE_OK) {
    std::string detail = errbuf_[0] ? errbuf_ : curl_easy_strerror(rc);
    return err(fmt::format("error sending request for url ({}): {}", request_->url, detail));
  }
  // A body-less answer (HEAD, 204, empty body) still reports its head.
  if (!send_head()) return err(ended_text().value_or("transfer stopped"));
  long status = 0;
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace vorda::http::detail
