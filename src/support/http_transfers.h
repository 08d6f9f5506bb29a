#pragma once
// HTTP transfers that hold no thread while they wait: one libcurl multi loop on a thread of its
// own drives every transfer added here, by the same rules as the blocking calls of http_client.h
// (protocols, TLS checks, redirects, deadlines, size caps). A transfer's handlers and its end run
// on the loop's thread, so they must not wait; work that takes long goes elsewhere.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "support/http_client.h"
#include "support/result.h"

namespace vorda::http {

class Transfers {
 public:
  using Id = std::uint64_t;
  // The end of a transfer: its status, or the one text that says why it failed.
  using Done = std::function<void(Result<long> status)>;

  Transfers();
  ~Transfers();  // stop()
  Transfers(const Transfers&) = delete;
  Transfers& operator=(const Transfers&) = delete;

  // Starts `request`; the loop's thread starts with the first transfer. `done` runs exactly once
  // for every transfer added: at its end, when it is cancelled (with the handlers' stopped_text)
  // or when the loop stops.
  Id add(Request request, StreamHandlers handlers, Done done);
  // Lets a transfer that held a body piece back (StreamHandlers::hold) go on.
  void resume(Id id);
  // Ends a transfer at once; one that has ended already is left alone.
  void cancel(Id id);
  // Ends every transfer and joins the loop's thread; later additions end at once.
  void stop();

  // The transfers under way, those queued to start included.
  std::size_t active() const;

 private:
  struct Loop;
  std::unique_ptr<Loop> loop_;
};

}  // namespace vorda::http
