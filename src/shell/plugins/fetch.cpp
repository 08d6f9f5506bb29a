#include "shell/plugins/fetch.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <optional>

#include "support/ascii.h"
#include "support/http_client.h"
#include "support/http_status.h"

namespace vorda::shell::plugins {
namespace {

using namespace std::chrono_literals;

// How long a full buffer waits for the page to take a piece before the transfer ends.
constexpr auto kReaderPatience = 120s;
using Headers = std::vector<std::pair<std::string, std::string>>;

void drop_headers(Headers& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const auto& h) {
    for (auto name : names)
      if (ascii::iequals(h.first, name)) return true;
    return false;
  });
}

bool same_origin(const url::Url& a, const url::Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request for the hop to `next`, as browsers make it: 303 (and 301 or 302 after a POST)
// turns into a GET without a body; credentials never go to another origin.
FetchRequest next_hop(const FetchRequest& current, url::Url next, long status) {
  FetchRequest out = current;
  if ((status == 303 && current.method != "HEAD") ||
      ((status == 301 || status == 302) && current.method == "POST")) {
    out.method = "GET";
    out.body.clear();
    drop_headers(out.headers, {"content-type", "content-encoding", "content-language"});
  }
  if (!same_origin(current.url, next))
    drop_headers(out.headers, {"authorization", "cookie", "proxy-authorization"});
  out.url = std::move(next);
  return out;
}

}  // namespace

// One request on the wire; the transfer thread fills it, the page's calls drain it.
struct Fetch::Hop {
  std::mutex mutex;
  std::condition_variable changed;
  bool has_head = false;
  long status = 0;
  Headers headers;
  std::deque<Bytes> pieces;
  std::size_t buffered = 0;
  bool done = false;
  std::optional<std::string> error;
  bool reader_gone = false;
  std::atomic<bool> cancelled{false};

  void cancel() {
    cancelled = true;
    std::lock_guard lock(mutex);
    changed.notify_all();
  }
};

std::shared_ptr<Fetch::Hop> Fetch::start(const FetchRequest& request) {
  auto hop = std::make_shared<Hop>();
  http::Request wire;
  wire.method = request.method;
  wire.url = request.url.text;
  wire.headers = request.headers;
  wire.body = request.body;
  wire.follow_redirects = false;
  wire.apply(http::TransferLimits{});
  // The page takes the body piece by piece through a buffer of kBufferBytes, so no more than that
  // is held; how much of it to read is the page's choice.
  wire.max_body_bytes = http::kNoBodyCap;
  runtime_.spawn_blocking([hop, wire = std::move(wire), &runtime = runtime_] {
    Runtime::Waiting waiting(runtime);
    auto stop = [hop, &runtime] { return hop->cancelled || runtime.stopping(); };
    http::StreamHandlers handlers;
    handlers.on_head_headers = [hop](const Headers& headers) {
      std::lock_guard lock(hop->mutex);
      hop->headers = headers;
    };
    handlers.on_head = [hop, stop](long status, std::optional<std::uint64_t>) {
      std::lock_guard lock(hop->mutex);
      hop->has_head = true;
      hop->status = status;
      hop->changed.notify_all();
      return !stop();
    };
    handlers.on_data = [hop, stop](std::span<const char> data) {
      std::unique_lock lock(hop->mutex);
      // A page that stops reading does not hold the transfer (and its thread) forever.
      auto deadline = std::chrono::steady_clock::now() + kReaderPatience;
      while (hop->buffered >= kBufferBytes && !stop()) {
        if (std::chrono::steady_clock::now() >= deadline) {
          hop->reader_gone = true;
          return false;
        }
        hop->changed.wait_for(lock, 1s);
      }
      if (stop()) return false;
      hop->pieces.emplace_back(data.begin(), data.end());
      hop->buffered += data.size();
      hop->changed.notify_all();
      return true;
    };
    handlers.keep_going = [stop] { return !stop(); };
    handlers.stopped_text = "the request was cancelled";
    auto result = http::stream(wire, handlers);
    std::lock_guard lock(hop->mutex);
    hop->done = true;
    if (hop->reader_gone)
      hop->error = "the body was not read for too long";
    else if (!result)
      hop->error = result.error();
    hop->changed.notify_all();
  });
  return hop;
}

Result<std::string> Fetch::send() {
  {
    std::lock_guard guard(mutex_);
    if (sent_) return err("the request has already been sent");
    sent_ = true;
  }
  FetchRequest current = request_;
  for (unsigned redirects = 0;; ++redirects) {
    auto hop = start(current);
    {
      std::lock_guard guard(mutex_);
      hop_ = hop;
    }
    // Every way out but the final answer ends this hop's transfer.
    auto fail = [&hop](Error e) {
      hop->cancel();
      return e;
    };
    std::unique_lock lock(hop->mutex);
    {
      Runtime::Waiting waiting(runtime_);
      while (!hop->has_head && !hop->done && !cancelled_) hop->changed.wait_for(lock, 1s);
    }
    if (cancelled_) return fail(err("the request was cancelled"));
    if (!hop->has_head)
      return fail(err(hop->error.value_or("the request ended without an answer")));
    const long status = hop->status;
    std::optional<std::string> location;
    for (const auto& [name, value] : hop->headers)
      if (name == "location") location = value;
    if (is_redirect(status) && location && current.max_redirections > 0) {
      lock.unlock();
      hop->cancel();
      if (redirects >= current.max_redirections)
        return err(fmt::format("too many redirects (more than {})", current.max_redirections));
      auto next = url::resolve(current.url, *location);
      if (!next) return std::move(next).take_error();
      if (!scope_.allows(*next)) return url_not_allowed(next->text);
      current = next_hop(current, std::move(*next), status);
      continue;
    }
    json::OrderedJson head;
    head["status"] = status;
    head["statusText"] = std::string(http::reason_phrase(status));
    head["url"] = current.url.text;
    json::OrderedJson headers = json::OrderedJson::array();
    for (const auto& [name, value] : hop->headers) headers.push_back({name, value});
    head["headers"] = std::move(headers);
    return json::dump(head);
  }
}

Result<Bytes> Fetch::read_body() {
  std::shared_ptr<Hop> hop;
  {
    std::lock_guard guard(mutex_);
    hop = hop_;
  }
  if (!hop) return err("the request has not been sent");
  std::unique_lock lock(hop->mutex);
  {
    Runtime::Waiting waiting(runtime_);
    while (hop->pieces.empty() && !hop->done && !cancelled_) hop->changed.wait_for(lock, 1s);
  }
  if (cancelled_) return err("the request was cancelled");
  if (!hop->pieces.empty()) {
    Bytes piece = std::move(hop->pieces.front());
    hop->pieces.pop_front();
    hop->buffered -= piece.size();
    hop->changed.notify_all();
    return piece;
  }
  if (hop->error) return err(*hop->error);
  return Bytes();
}

void Fetch::cancel() {
  cancelled_ = true;
  std::shared_ptr<Hop> hop;
  {
    std::lock_guard guard(mutex_);
    hop = hop_;
  }
  // A hop that send() starts after this sees cancelled_ at its first wait and ends.
  if (hop) hop->cancel();
}

}  // namespace vorda::shell::plugins
