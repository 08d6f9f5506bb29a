#pragma once
// The pace at which answer bodies go to one web view's process (the window of pace_window.h),
// with its probes: a script of no effect, run in a script world of its own, which WebKit sends
// to the process through the same queue as the answers' pieces. Made at the first paced answer
// for the view and kept with it; once the view is gone everything waiting goes on unpaced.
// Everything here runs on the main thread.

#include <deque>
#include <functional>
#include <memory>

#include "shell/pace_window.h"

typedef struct _WebKitWebView WebKitWebView;

namespace vorda::shell::gtk {

class ViewPace : public std::enable_shared_from_this<ViewPace> {
 public:
  // The pace of the view's process, made at the first call.
  static std::shared_ptr<ViewPace> of(WebKitWebView* view);

  explicit ViewPace(WebKitWebView* view) : view_(view) {}

  // `n` more bytes went to the view.
  void handed_out(std::size_t n);
  // Runs `resume` once the window opens again (at once when it is open).
  void when_open(std::function<void()> resume);

 private:
  void probe(std::uint64_t mark);
  void answered(std::uint64_t mark);
  void view_gone();
  void resume_waiting();

  WebKitWebView* view_;  // null once the view is gone
  PaceWindow window_;
  std::deque<std::function<void()>> waiting_;
};

}  // namespace vorda::shell::gtk
