#include "shell/gtk/view_pace.h"

#include <webkit2/webkit2.h>

#include <utility>

namespace vorda::shell::gtk {
namespace {

constexpr const char* kKey = "vorda-view-pace";
// A world of its own: the probe touches nothing of the page's scripts, nor they of it.
constexpr const char* kProbeWorld = "vorda-pace";

struct Probe {
  std::shared_ptr<ViewPace> pace;
  std::uint64_t mark;
};

}  // namespace

std::shared_ptr<ViewPace> ViewPace::of(WebKitWebView* view) {
  auto* kept = static_cast<std::shared_ptr<ViewPace>*>(g_object_get_data(G_OBJECT(view), kKey));
  if (!kept) {
    kept = new std::shared_ptr<ViewPace>(std::make_shared<ViewPace>(view));
    // Let go when the view is disposed; answers still open keep the pace, unpaced from then.
    g_object_set_data_full(G_OBJECT(view), kKey, kept, [](gpointer data) {
      auto* pace = static_cast<std::shared_ptr<ViewPace>*>(data);
      (*pace)->view_gone();
      delete pace;
    });
  }
  return *kept;
}

void ViewPace::handed_out(std::size_t n) {
  if (!view_) return;
  if (auto mark = window_.handed_out(n, PaceWindow::Clock::now())) probe(*mark);
}

void ViewPace::when_open(std::function<void()> resume) {
  const auto now = PaceWindow::Clock::now();
  if (!view_ || window_.open(now)) {
    resume();
    return;
  }
  waiting_.push_back(std::move(resume));
  if (auto mark = window_.probe_to_open(now)) probe(*mark);
}

void ViewPace::probe(std::uint64_t mark) {
  auto* sent = new Probe{shared_from_this(), mark};
  webkit_web_view_evaluate_javascript(
      view_, "0", 1, kProbeWorld, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        // A failed probe (the page went, its process ended) counts as answered: nothing is
        // left that would answer a later one for the bytes before it.
        if (error) g_error_free(error);
        probe->pace->answered(probe->mark);
      },
      sent);
}

void ViewPace::answered(std::uint64_t mark) {
  window_.answered(mark, PaceWindow::Clock::now());
  resume_waiting();
}

void ViewPace::view_gone() {
  view_ = nullptr;
  window_.drop_all();
  resume_waiting();
}

void ViewPace::resume_waiting() {
  while (!waiting_.empty() && (!view_ || window_.open(PaceWindow::Clock::now()))) {
    auto resume = std::move(waiting_.front());
    waiting_.pop_front();
    resume();
  }
}

}  // namespace vorda::shell::gtk
