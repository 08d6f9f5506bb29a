#pragma once
// How much of the answers' bodies a web view's process may hold queued and not yet taken in.
//
// WebKit hands every piece of a scheme answer to the page's web process as soon as the answer's
// stream gives it, and the web process takes the pieces in on its main thread, in order with
// everything else sent to it, the answers to the page's own commands among them. A process
// slower than the file fills a queue that a command's answer then waits behind. A probe sent
// through the same queue comes back once the process has taken in everything before it; the
// bodies are handed out only while the bytes not yet behind an answered probe stay within a
// window of about 200 ms of what the process takes in. No toolkit here: the caller sends the
// probes and says when they come back.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace vorda::shell {

class PaceWindow {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::uint64_t kMinWindow = std::uint64_t{256} << 10;
  static constexpr std::uint64_t kMaxWindow = std::uint64_t{32} << 20;
  // The queue's drain time that the window aims at.
  static constexpr std::chrono::milliseconds kQueueTime{200};

  // While it is closed no more bytes are handed out.
  bool open(Clock::time_point now) const;
  std::uint64_t window() const { return window_; }
  std::uint64_t given() const { return given_; }
  std::uint64_t taken() const { return taken_; }

  // `n` more bytes were handed out at `now`. Gives the mark of a probe to send now, if one is
  // due: one goes out after each eighth of the window.
  std::optional<std::uint64_t> handed_out(std::size_t n, Clock::time_point now);

  // The mark of a probe to send at `now` so that the window opens again once it is answered: a
  // window closed with every byte handed out already behind a probe needs none.
  std::optional<std::uint64_t> probe_to_open(Clock::time_point now);

  // The probe sent at `mark` came back at `now`: every byte handed out before it is taken in.
  void answered(std::uint64_t mark, Clock::time_point now);

  // Nothing will answer any more (the view is gone): everything counts as taken in.
  void drop_all();

 private:
  std::uint64_t probe(Clock::time_point now);

  std::uint64_t given_ = 0;   // bytes handed out
  std::uint64_t taken_ = 0;   // of them, those before the latest answered probe
  std::uint64_t probed_ = 0;  // the mark of the latest probe sent
  std::deque<std::pair<std::uint64_t, Clock::time_point>> unanswered_;  // mark, sent at
  std::uint64_t window_ = kMinWindow;
  double bytes_per_second_ = 0;
  // The start of the current rate sample: an answered probe with more bytes queued behind it.
  std::optional<std::pair<std::uint64_t, Clock::time_point>> sample_;
};

}  // namespace vorda::shell
