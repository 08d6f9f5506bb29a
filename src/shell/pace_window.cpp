#include "shell/pace_window.h"

#include <algorithm>

namespace vorda::shell {
namespace {

// Shorter samples measure the main loop's jitter more than the process's pace.
constexpr std::chrono::milliseconds kSampleTime{50};

}  // namespace

bool PaceWindow::open(Clock::time_point now) const {
  if (given_ - taken_ >= window_) return false;
  return unanswered_.empty() || now - unanswered_.front().second < kQueueTime;
}

std::uint64_t PaceWindow::probe(Clock::time_point now) {
  probed_ = given_;
  unanswered_.emplace_back(given_, now);
  return given_;
}

std::optional<std::uint64_t> PaceWindow::handed_out(std::size_t n, Clock::time_point now) {
  given_ += n;
  if (given_ - probed_ < window_ / 8) return std::nullopt;
  return probe(now);
}

std::optional<std::uint64_t> PaceWindow::probe_to_open(Clock::time_point now) {
  // A window that shrank after the latest probe can stay closed with bytes behind no probe.
  if (open(now) || probed_ == given_) return std::nullopt;
  return probe(now);
}

void PaceWindow::drop_all() {
  taken_ = probed_ = given_;
  unanswered_.clear();
}

void PaceWindow::answered(std::uint64_t mark, Clock::time_point now) {
  while (!unanswered_.empty() && unanswered_.front().first <= mark) unanswered_.pop_front();
  if (mark <= taken_) return;
  taken_ = mark;
  if (sample_ && now - sample_->second >= kSampleTime) {
    const double seconds = std::chrono::duration<double>(now - sample_->second).count();
    const double rate = static_cast<double>(mark - sample_->first) / seconds;
    // Down at once, up by halves: a slower process must not wait out an average.
    bytes_per_second_ =
        bytes_per_second_ > 0 && rate > bytes_per_second_ ? (bytes_per_second_ + rate) / 2 : rate;
    const double wanted = bytes_per_second_ * std::chrono::duration<double>(kQueueTime).count();
    window_ = std::clamp(static_cast<std::uint64_t>(wanted), kMinWindow, kMaxWindow);
    sample_.reset();
  }
  // Time with nothing queued says nothing of the pace: a sample runs only while bytes wait.
  if (given_ == mark)
    sample_.reset();
  else if (!sample_)
    sample_.emplace(mark, now);
}

}  // namespace vorda::shell
