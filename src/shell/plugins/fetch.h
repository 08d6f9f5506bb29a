#pragma once
// One fetch of a page: a request that is checked, then sent, then its body read a piece at a
// time. Redirects are followed here, not by the client, so that every hop is checked against the
// scope before anything is sent to it. The body streams through a bounded buffer: the transfer
// waits while the page has not taken what arrived, so a large body never piles up in memory.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/plugins/plugin_call.h"
#include "shell/plugins/url_scope.h"
#include "shell/resources.h"
#include "shell/runtime.h"
#include "support/url.h"

namespace vorda::shell::plugins {

struct FetchRequest {
  url::Url url;  // the one parse of the page's URL; its text is what is requested
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  unsigned max_redirections = 20;
};

class Fetch : public Resource {
 public:
  // At most this much of a body waits for the page to read it.
  static constexpr std::size_t kBufferBytes = 1 << 20;

  Fetch(FetchRequest request, const UrlScope& scope, Runtime& runtime)
      : request_(std::move(request)), scope_(scope), runtime_(runtime) {}
  ~Fetch() override { cancel(); }

  // Sends the request, follows redirects within the scope, and answers the final response's
  // head: {status, statusText, url, headers: [[name, value], ...]}. Once only.
  Result<std::string> send();
  // The next piece of the body; empty at the end.
  Result<Bytes> read_body();
  // Ends the transfer; later reads answer the cancellation.
  void cancel();

 private:
  struct Hop;
  std::shared_ptr<Hop> start(const FetchRequest& request);

  FetchRequest request_;
  const UrlScope& scope_;
  Runtime& runtime_;
  std::mutex mutex_;
  bool sent_ = false;
  std::shared_ptr<Hop> hop_;  // the transfer under way
  std::atomic<bool> cancelled_{false};
};

}  // namespace vorda::shell::plugins
