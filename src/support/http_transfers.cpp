/*
 * Callers only queue work under a mutex; one thread applies it to libcurl and drives the
 * transfers. Adding, resuming and cancelling append to lists and wake the poll. A pass of run()
 * takes those lists over, lets libcurl move data, tells readers, reports finished transfers and
 * ends those held too long, then sleeps. The map of entries belongs to that thread alone and needs
 * no lock.
 */
#include "support/http_transfers.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "support/http_easy.h"

namespace vorda::http {
namespace {

using Clock = std::chrono::steady_clock;
// The loop wakes at least this often, to end transfers held too long.
constexpr int kPollMs = 1000;
constexpr std::string_view kStopping = "the transfer loop has stopped";

// The Easy keeps pointers to `request`, `handlers` and `response`, so an entry stays at one heap
// address; only the unique_ptr to it moves.
struct Entry {
  Request request;
  StreamHandlers handlers;
  Response response;
  Transfers::Done done;
  std::unique_ptr<detail::Easy> easy;  // null until started on the loop
  std::optional<Clock::time_point> held_since;
};

}  // namespace

struct Transfers::Loop {
  CURLM* multi = curl_multi_init();
  std::thread thread;

  mutable std::mutex mutex;
  // What the callers asked for, applied by the loop's thread; under mutex.
  std::vector<std::pair<Id, std::unique_ptr<Entry>>> added_ids;
  std::vector<Id> to_resume, to_cancel;
  Id next_id = 1;
  std::size_t count = 0;  // entries added and not yet ended
  bool stopping = false;

  // The loop thread's own.
  std::unordered_map<Id, std::unique_ptr<Entry>> entries;

  ~Loop() {
    if (multi) curl_multi_cleanup(multi);
  }

  // Takes an entry that is not in `entries`. The handle leaves `multi` before its cleanup, the
  // order libcurl asks for. `done` runs after the count has dropped and without the mutex, so it
  // may itself call add(), cancel() or active().
  void end(std::unique_ptr<Entry> entry, Result<long> status) {
    if (entry->easy) curl_multi_remove_handle(multi, entry->easy->handle());
    entry->easy.reset();
    {
      std::lock_guard lock(mutex);
      --count;
    }
    if (entry->done) entry->done(std::move(status));
  }

  void start(Id id, std::unique_ptr<Entry> entry) {
    entry->easy = detail::Easy::make(entry->request, &entry->handlers, entry->response);
    if (!entry->easy) return end(std::move(entry), err("failed to create the HTTP client"));
    CURL* handle = entry->easy->handle();
    // The transfer's id rides in libcurl's private pointer; it is read back as a number.
    curl_easy_setopt(handle, CURLOPT_PRIVATE,
                     reinterpret_cast<char*>(id));  // NOLINT(performance-no-int-to-ptr)
    if (curl_multi_add_handle(multi, handle) != CURLM_OK) {
      entry->easy.reset();
      return end(std::move(entry), err("failed to start the HTTP transfer"));
    }
    entries.emplace(id, std::move(entry));
  }

  // Applies what was asked; false once the loop is to stop.
  bool take_requests() {
    std::vector<std::pair<Id, std::unique_ptr<Entry>>> adds;
    std::vector<Id> resumes, cancels;
    bool stop = false;
    {
      std::lock_guard lock(mutex);
      adds.swap(added_ids);
      resumes.swap(to_resume);
      cancels.swap(to_cancel);
      stop = stopping;
    }
    for (auto& [id, entry] : adds) start(id, std::move(entry));
    // Adds were applied first, so a cancel taken in the same pass as its add still finds the
    // entry.
    for (Id id : cancels) {
      auto it = entries.find(id);
      if (it == entries.end()) continue;
      auto entry = std::move(it->second);
      entries.erase(it);
      std::string text = entry->handlers.stopped_text;
      end(std::move(entry), err(std::move(text)));
    }
    for (Id id : resumes) {
      auto it = entries.find(id);
      // A resume is dropped when nothing is held. One sent while hold() is just returning true
      // waits in the list until the next pass, when held() is set.
      if (it == entries.end() || !it->second->easy->held()) continue;
      it->second->easy->resumed();
      it->second->held_since.reset();
      // The piece held back comes again from inside this call, and may be held once more.
      curl_easy_pause(it->second->easy->handle(), CURLPAUSE_CONT);
    }
    return !stop;
  }

  void take_finished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      char* tag = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &tag);
      const auto id = static_cast<Id>(reinterpret_cast<std::uintptr_t>(tag));
      // Copied now, because removing the handle in end() invalidates the message.
      const CURLcode rc = message->data.result;
      auto it = entries.find(id);
      if (it == entries.end()) continue;
      auto entry = std::move(it->second);
      entries.erase(it);
      // Must come before end(), which destroys the handle that finish() reads the status from.
      auto status = entry->easy->finish(rc);
      end(std::move(entry), std::move(status));
    }
  }

  void tell_readers() {
    for (auto& [id, entry] : entries)
      if (entry->easy->took_pieces() && entry->handlers.after_pieces)
        entry->handlers.after_pieces();
  }

  void end_held_too_long() {
    const auto now = Clock::now();
    // Collected first, since erasing inside the loop would invalidate its iterator.
    std::vector<Id> expired;
    for (auto& [id, entry] : entries) {
      if (!entry->easy->held()) continue;
      // Time counts from the first pass that sees the hold, and a resume clears it. With a
      // max_hold of 120 s, a hold seen at second 10 ends at about second 130.
      if (!entry->held_since) entry->held_since = now;
      if (now - *entry->held_since >= entry->handlers.max_hold) expired.push_back(id);
    }
    for (Id id : expired) {
      auto entry = std::move(entries[id]);
      entries.erase(id);
      std::string text = entry->handlers.held_text;
      end(std::move(entry), err(std::move(text)));
    }
  }

  void run() {
    while (take_requests()) {
      int running = 0;
      curl_multi_perform(multi, &running);
      // Comes before take_finished(), so a reader hears of the last pieces before `done` runs.
      tell_readers();
      take_finished();
      end_held_too_long();
      // A wakeup sent during the pass makes this return at once, so new requests do not wait out
      // kPollMs.
      curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
    }
    // Stopping: whatever is under way or still queued ends with the loop.
    std::vector<std::pair<Id, std::unique_ptr<Entry>>> rest;
    for (auto& [id, entry] : entries) rest.emplace_back(id, std::move(entry));
    entries.clear();
    {
      std::lock_guard lock(mutex);
      for (auto& added : added_ids) rest.push_back(std::move(added));
      added_ids.clear();
    }
    for (auto& [id, entry] : rest) end(std::move(entry), err(std::string(kStopping)));
  }
};

Transfers::Transfers() : loop_(std::make_unique<Loop>()) {}

Transfers::~Transfers() { stop(); }

// `done` may run on the loop's thread before the caller has the id. A refused request gets its
// `done` on the calling thread, and 0, which is never a real id.
Transfers::Id Transfers::add(Request request, StreamHandlers handlers, Done done) {
  auto entry = std::make_unique<Entry>();
  entry->request = std::move(request);
  entry->handlers = std::move(handlers);
  entry->done = std::move(done);
  Id id = 0;
  {
    std::lock_guard lock(loop_->mutex);
    if (!loop_->stopping && loop_->multi) {
      id = loop_->next_id++;
      ++loop_->count;
      loop_->added_ids.emplace_back(id, std::move(entry));
      if (!loop_->thread.joinable())
        loop_->thread = std::thread([loop = loop_.get()] { loop->run(); });
    }
  }
  // A moved-from unique_ptr is empty: still holding it means the loop took nothing.
  if (entry) {
    if (entry->done) entry->done(err(std::string(kStopping)));  // NOLINT(bugprone-use-after-move)
    return 0;
  }
  curl_multi_wakeup(loop_->multi);
  return id;
}

void Transfers::resume(Id id) {
  {
    std::lock_guard lock(loop_->mutex);
    if (loop_->stopping) return;
    loop_->to_resume.push_back(id);
  }
  curl_multi_wakeup(loop_->multi);
}

void Transfers::cancel(Id id) {
  {
    std::lock_guard lock(loop_->mutex);
    if (loop_->stopping) return;
    loop_->to_cancel.push_back(id);
  }
  curl_multi_wakeup(loop_->multi);
}

void Transfers::stop() {
  std::thread thread;
  {
    std::lock_guard lock(loop_->mutex);
    loop_->stopping = true;
    // Taken out under the lock, so a second stop() finds nothing to join. The join itself needs
    // the mutex free, as the loop's thread still locks it in take_requests() and end().
    thread.swap(loop_->thread);
  }
  if (!thread.joinable()) return;
  curl_multi_wakeup(loop_->multi);
  thread.join();
}

std::size_t Transfers::active() const {
  std::lock_guard lock(loop_->mutex);
  return loop_->count;
}

}  // namespace vorda::http
