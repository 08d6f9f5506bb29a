#pragma once
// One fetch of a page: a request that is checked, then sent, then its body read in pieces.
// Redirects are followed here, not by the client, so that every hop is checked against the
// scope before anything is sent to it. The transfer runs on the runtime's transfer loop and no
// thread waits for it: the head and each piece answer when they arrive. The body queues until the
// page reads it; past kPieceBytes queued the transfer pauses until the page has read, so a large
// body never piles up in memory.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/plugins/plugin_call.h"
#include "shell/plugins/url_scope.h"
#include "shell/resources.h"
#include "support/http_transfers.h"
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
  // The most body bytes one read answers, and the queue at which the transfer pauses: large
  // enough that a page's read costs little beside the bytes it carries.
  static constexpr std::size_t kPieceBytes = 4 << 20;
  // libcurl's receive buffer (its largest): each socket read moves up to this much.
  static constexpr long kReceiveBuffer = 512 << 10;

  using HeadAnswer = std::function<void(Result<std::string> head)>;
  using BodyAnswer = std::function<void(Result<Bytes> piece)>;

  // The scope and the transfer loop must outlive the fetch.
  Fetch(FetchRequest request, const UrlScope& scope, http::Transfers& transfers);
  ~Fetch() override { cancel(); }

  // Sends the request, follows redirects within the scope, and answers the final response's
  // head: {status, statusText, url, headers: [[name, value], ...]}, or the reason the transfer
  // failed. Once only.
  void send(HeadAnswer answer);
  // Answers everything queued of the body, up to kPieceBytes, as soon as there is some; empty
  // at the end. One read at a time.
  void read_body(BodyAnswer answer);
  // Ends the transfer and lets go of what it queued; later reads answer the cancellation.
  void cancel();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vorda::shell::plugins
