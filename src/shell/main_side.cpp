#include "shell/main_side.h"

#include <utility>

namespace vorda::shell {

void MainSide::run(Call call, Work work, const BodyLimit* limit) {
  if (!call.unread && waiting_.load(std::memory_order_acquire) == 0) {
    work(call);
    return;
  }
  waiting_.fetch_add(1, std::memory_order_acq_rel);
  // The reads keep the order of the calls, and so do the jobs they post to the main thread.
  reads_.post([this, call = std::move(call), work = std::move(work), limit]() mutable {
    auto read = read_payload(call, limit);
    shell_.post_to_main(
        [this, call = std::move(call), work = std::move(work), read = std::move(read)]() mutable {
          struct Done {
            std::atomic<std::size_t>& waiting;
            ~Done() { waiting.fetch_sub(1, std::memory_order_acq_rel); }
          } done{waiting_};
          if (!read)
            call.responder->reject(read.error());
          else
            work(call);
        });
  });
}

}  // namespace vorda::shell
