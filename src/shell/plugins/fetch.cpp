#include "shell/plugins/fetch.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>

#include "support/ascii.h"
#include "support/http_client.h"
#include "support/http_status.h"

namespace vorda::shell::plugins {
namespace {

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

// The head a page sees: {status, statusText, url, headers: [[name, value], ...]}.
std::string head_text(long status, const std::string& url, const Headers& headers) {
  json::OrderedJson head;
  head["status"] = status;
  head["statusText"] = std::string(http::reason_phrase(status));
  head["url"] = url;
  json::OrderedJson list = json::OrderedJson::array();
  for (const auto& [name, value] : headers) list.push_back({name, value});
  head["headers"] = std::move(list);
  return json::dump(head);
}

}  // namespace

// What the page's calls and the transfer loop share. Answers are sent after the lock is given
// back, so an answer that runs on into other work never holds it.
struct Fetch::State : std::enable_shared_from_this<State> {
  State(FetchRequest request, const UrlScope& url_scope, http::Transfers& loop)
      : current(std::move(request)), scope(url_scope), transfers(loop) {}

  std::mutex mutex;
  FetchRequest current;  // the hop under way
  const UrlScope& scope;
  http::Transfers& transfers;
  bool sent = false;
  bool cancelled = false;
  unsigned redirects = 0;
  unsigned hop = 0;  // which hop the transfer's callbacks belong to; older ones are ignored
  http::Transfers::Id transfer = 0;
  Headers headers;
  HeadAnswer head_waiting;  // until the final head or the failure is known
  Bytes queued;
  bool held = false;           // the transfer paused on a full queue
  bool resume_missed = false;  // a resume asked for before the transfer had its number
  bool ended = false;
  std::optional<std::string> error;
  BodyAnswer read_waiting;

  // Starts the transfer of `current`. The transfer is added with the lock given back, since the
  // loop may end it at once.
  void start() {
    std::unique_lock lock(mutex);
    if (cancelled) return;
    const unsigned this_hop = ++hop;
    http::Request wire;
    wire.method = current.method;
    wire.url = current.url.text;
    wire.headers = current.headers;
    wire.body = current.body;
    wire.follow_redirects = false;
    wire.apply(http::TransferLimits{});
    wire.receive_buffer = kReceiveBuffer;
    // The queue pauses the transfer at kPieceBytes, so no more than that (and one receive
    // buffer) is held; how much of the body to read is the page's choice.
    wire.max_body_bytes = http::kNoBodyCap;
    auto self = shared_from_this();
    http::StreamHandlers handlers;
    handlers.on_head_headers = [self, this_hop](const Headers& h) {
      std::lock_guard hop_lock(self->mutex);
      if (self->hop == this_hop) self->headers = h;
    };
    handlers.on_head = [self, this_hop](long status, std::optional<std::uint64_t>) {
      return self->on_head(this_hop, status);
    };
    handlers.on_data = [self, this_hop](std::span<const char> data) {
      return self->on_data(this_hop, data);
    };
    handlers.after_pieces = [self, this_hop] { self->answer_read(this_hop); };
    handlers.hold = [self, this_hop] {
      std::lock_guard hop_lock(self->mutex);
      if (self->hop != this_hop || self->queued.size() < kPieceBytes) return false;
      self->held = true;
      return true;
    };
    handlers.stopped_text = "the request was cancelled";
    lock.unlock();
    const auto id =
        transfers.add(std::move(wire), std::move(handlers),
                      [self, this_hop](const Result<long>& end) { self->on_end(this_hop, end); });
    lock.lock();
    if (hop != this_hop) {
      // Cancelled (or moved on) before the transfer had its number.
      lock.unlock();
      transfers.cancel(id);
      return;
    }
    transfer = id;
    if (resume_missed) {
      resume_missed = false;
      transfers.resume(id);
    }
  }

  bool on_head(unsigned this_hop, long status) {
    HeadAnswer answer;
    Result<std::string> head = err("");
    bool redirecting = false;
    {
      std::lock_guard lock(mutex);
      if (hop != this_hop || cancelled) return false;
      std::optional<std::string> location;
      for (const auto& [name, value] : headers)
        if (name == "location") location = value;
      if (is_redirect(status) && location && current.max_redirections > 0) {
        auto next = redirect_to(*location, status);
        if (next) {
          redirecting = true;
        } else {
          // This hop's end is ignored from now on: the page hears the refusal.
          ++hop;
          head = std::move(next).take_error();
          ended = true;
          error = head.error();
        }
      } else {
        head = head_text(status, current.url.text, headers);
      }
      if (!redirecting) answer = std::move(head_waiting);
    }
    if (redirecting) {
      start();
      return false;
    }
    const bool go_on = head.ok();
    if (answer) answer(std::move(head));
    return go_on;
  }

  // Turns `current` into the next hop's request, or says why the redirect is not followed.
  Status redirect_to(const std::string& location, long status) {
    if (redirects++ >= current.max_redirections)
      return err(fmt::format("too many redirects (more than {})", current.max_redirections));
    auto next = url::resolve(current.url, location);
    if (!next) return std::move(next).take_error();
    if (!scope.allows(*next)) return url_not_allowed(next->text);
    current = next_hop(current, std::move(*next), status);
    return {};
  }

  bool on_data(unsigned this_hop, std::span<const char> data) {
    std::lock_guard lock(mutex);
    if (hop != this_hop || cancelled) return false;
    queued.insert(queued.end(), data.begin(), data.end());
    return true;
  }

  // A waiting read gets what one pass of the loop queued, not each piece on its own.
  void answer_read(unsigned this_hop) {
    BodyAnswer answer;
    Bytes piece;
    {
      std::lock_guard lock(mutex);
      if (hop != this_hop || !read_waiting || queued.empty()) return;
      answer = std::move(read_waiting);
      piece = take_locked();
    }
    answer(std::move(piece));
  }

  void on_end(unsigned this_hop, const Result<long>& end) {
    HeadAnswer head;
    BodyAnswer read;
    {
      std::lock_guard lock(mutex);
      if (hop != this_hop) return;
      ended = true;
      if (!end) error = end.error();
      head = std::move(head_waiting);
      if (queued.empty()) read = std::move(read_waiting);
    }
    if (head) head(err(end ? std::string("the request ended without an answer") : end.error()));
    if (read) {
      if (end)
        read(Bytes());
      else
        read(err(end.error()));
    }
  }

  // Up to kPieceBytes of the queue, and the transfer resumed once there is room; under mutex.
  Bytes take_locked() {
    Bytes piece;
    if (queued.size() <= kPieceBytes) {
      piece.swap(queued);
    } else {
      const auto cut = queued.begin() + static_cast<std::ptrdiff_t>(kPieceBytes);
      piece.assign(queued.begin(), cut);
      queued.erase(queued.begin(), cut);
    }
    if (held && queued.size() < kPieceBytes) {
      held = false;
      if (transfer)
        transfers.resume(transfer);
      else
        resume_missed = true;
    }
    return piece;
  }
};

Fetch::Fetch(FetchRequest request, const UrlScope& scope, http::Transfers& transfers)
    : state_(std::make_shared<State>(std::move(request), scope, transfers)) {}

void Fetch::send(HeadAnswer answer) {
  std::optional<std::string> refused;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->sent)
      refused = "the request has already been sent";
    else if (state_->cancelled)
      refused = "the request was cancelled";
    if (!refused) {
      state_->sent = true;
      state_->head_waiting = std::move(answer);
    }
  }
  if (!refused) return state_->start();
  answer(err(std::move(*refused)));
}

void Fetch::read_body(BodyAnswer answer) {
  Result<Bytes> now = err("");
  {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    if (!s.sent)
      now = err("the request has not been sent");
    else if (s.cancelled)
      now = err("the request was cancelled");
    else if (s.read_waiting)
      now = err("a read of the body is already waiting");
    else if (!s.queued.empty())
      now = s.take_locked();
    else if (s.ended && s.error)
      now = err(*s.error);
    else if (s.ended)
      now = Bytes();
    else {
      s.read_waiting = std::move(answer);
      return;
    }
  }
  answer(std::move(now));
}

void Fetch::cancel() {
  HeadAnswer head;
  BodyAnswer read;
  http::Transfers::Id transfer = 0;
  {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    if (s.cancelled) return;
    s.cancelled = true;
    ++s.hop;
    transfer = s.sent && !s.ended ? s.transfer : 0;
    Bytes().swap(s.queued);
    head = std::move(s.head_waiting);
    read = std::move(s.read_waiting);
  }
  if (transfer) state_->transfers.cancel(transfer);
  if (head) head(err("the request was cancelled"));
  if (read) read(err("the request was cancelled"));
}

}  // namespace vorda::shell::plugins
