#pragma once
// One libcurl handle with every rule of the HTTP client set (protocols, TLS checks, redirects,
// deadlines, size caps, head cap), shared by the blocking calls of http_client.h and the
// transfer loop of http_transfers.h, so both speak by the same rules. Internal to support.

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "support/http_client.h"

namespace vorda::http::detail {

// The heads of one request, interim answers and redirects included, may take this much.
inline constexpr std::size_t kMaxHeadBytes = 1 << 20;

class Easy {
 public:
  // `request`, `handlers` (null: the body is buffered into `response`) and `response` must
  // outlive the handle. Null when libcurl cannot make one.
  static std::unique_ptr<Easy> make(const Request& request, StreamHandlers* handlers,
                                    Response& response);
  ~Easy();
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;

  CURL* handle() const { return curl_; }
  // The outcome of the transfer that ended with `rc`: the status, or the one text that says why
  // it failed.
  Result<long> finish(CURLcode rc);
  // True once the body callback has held a piece back (StreamHandlers::hold); cleared by
  // resumed().
  bool held() const { return held_; }
  void resumed() { held_ = false; }
  // True when on_data took a piece since the last call.
  bool took_pieces() { return std::exchange(took_pieces_, false); }

 private:
  Easy() = default;
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  bool on_head_end();
  bool send_head();
  std::optional<std::string> ended_text() const;

  const Request* request_ = nullptr;
  StreamHandlers* handlers_ = nullptr;
  Response* response_ = nullptr;
  CURL* curl_ = nullptr;
  curl_slist* headers_ = nullptr;
  curl_slist* connect_to_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE] = {0};
  bool head_sent_ = false;
  bool stopped_ = false;
  bool head_too_large_ = false;
  bool held_ = false;
  bool took_pieces_ = false;
  std::optional<TooLarge> too_large_;
  std::size_t head_bytes_ = 0;  // of all heads so far, redirects and interim answers included
  std::uint64_t body_bytes_ = 0;
};

}  // namespace vorda::http::detail
