#pragma once
// Calls a plugin operation as the shell does, from a page, and waits for its answer.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "shell/ipc.h"
#include "shell/plugins/plugin_call.h"

namespace vorda::shell::plugins::testing {

struct Answer {
  bool ok = false;
  std::string text;  // the JSON text, or the error text
  Bytes bytes;       // a raw answer
  bool raw = false;
};

class Waiter : public Responder {
 public:
  void resolve(std::string json_text) override { answer({true, std::move(json_text), {}, false}); }
  void reject(std::string error_text) override {
    answer({false, std::move(error_text), {}, false});
  }
  void resolve_bytes(std::vector<std::uint8_t> bytes) override {
    answer({true, {}, std::move(bytes), true});
  }
  std::future<Answer> future() { return promise_.get_future(); }

 private:
  void answer(Answer a) { promise_.set_value(std::move(a)); }
  std::promise<Answer> promise_;
};

// `raw`: the bytes of a call that sends them as its body, `args` then being its arguments header.
inline Answer call(const PluginOperations& ops, const std::string& operation, json::Json args,
                   PageId page = 1, std::optional<std::string> raw = std::nullopt) {
  auto it = ops.find(operation);
  if (it == ops.end()) return {false, "no operation " + operation, {}, false};
  Call c;
  c.command = "plugin:test|" + operation;
  c.payload.json.object = std::move(args);
  c.payload.raw = std::move(raw);
  c.page = page;
  auto waiter = std::make_shared<Waiter>();
  auto future = waiter->future();
  c.responder = waiter;
  it->second(c);
  // Generous: a loaded machine may take its time; a hang is still caught.
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    return {false, "no answer within 60 s", {}, false};
  return future.get();
}

inline std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace vorda::shell::plugins::testing
