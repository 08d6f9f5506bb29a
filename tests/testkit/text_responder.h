#pragma once
// A responder that keeps the answer text as the web view would get it, so benchmarks can leave the
// test harness's own parse of the answer (TestApp::invoke) out of the timed part.

#include <future>
#include <string>
#include <utility>

#include "shell/ipc.h"

namespace vorda::testkit {

class TextResponder : public shell::Responder {
 public:
  void resolve(std::string text) override { finish(true, std::move(text)); }
  void reject(std::string text) override { finish(false, std::move(text)); }
  std::future<std::pair<bool, std::string>> future() { return promise_.get_future(); }

 private:
  void finish(bool ok, std::string text) { promise_.set_value({ok, std::move(text)}); }
  std::promise<std::pair<bool, std::string>> promise_;
};

}  // namespace vorda::testkit
