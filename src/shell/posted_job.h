#pragma once

#include <glib.h>

#include <functional>

#include "shell/handoff.h"

namespace vorda::shell {

// A job handed to a GLib main context from another thread, as the data of the source that runs
// it: make() gives the data, run() the source's callback, free() its destroy notify. The job
// passes through a Handoff, so that everything the posting thread wrote before posting is seen
// as done before the job runs or is dropped.
class PostedJob {
 public:
  static gpointer make(std::function<void()> job) { return new PostedJob(std::move(job)); }

  static gboolean run(gpointer data) {
    auto* posted = static_cast<PostedJob*>(data);
    posted->handoff_.take();
    posted->job_();
    return G_SOURCE_REMOVE;
  }

  static void free(gpointer data) {
    auto* posted = static_cast<PostedJob*>(data);
    posted->handoff_.take();
    delete posted;
  }

 private:
  explicit PostedJob(std::function<void()> job) : job_(std::move(job)) { handoff_.give(); }

  std::function<void()> job_;
  Handoff handoff_;
};

}  // namespace vorda::shell
