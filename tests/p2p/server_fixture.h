#pragma once
// A core on the headless shell with the sharing server started through the dispatcher, the log
// of the sharing module captured, and the staged share set straight in the state.

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>

#include "p2p/p2p_state.h"
#include "peers.h"
#include "testkit/test_app.h"

namespace vorda::p2p::test {

// The server's whole answer to a GET of /share while `share` is staged.
std::string share_answer(const StagedShare& share);

class ServerTest : public ::testing::Test {
 protected:
  ServerTest();
  ~ServerTest() override;

  // Starts (or restarts) the server; the answer of start_p2p_server.
  testkit::Reply start(const std::string& options = R"({"deviceId":"dev-1","deviceName":"Desk"})");
  // Starts and gives the bound port (the test fails without one).
  std::uint16_t started_port(
      const std::string& options = R"({"deviceId":"dev-1","deviceName":"Desk"})");
  // Registers a session key through the pairing command; the answer.
  testkit::Reply pair(const std::string& key, const std::string& lifetime = "null");
  void stage(const std::string& share_id, const std::string& blob);
  // Starts the server, pairs `key` and stages a share of `blob_bytes` random letters.
  std::shared_ptr<const StagedShare> start_with_share(const std::string& key,
                                                      std::size_t blob_bytes);
  P2PState& state() { return *state_; }
  std::string log_text() const { return sink_->text(); }
  // Waits a while for a line that is written after the answer the test has seen.
  bool logged(const std::string& text) const;

  testkit::TestApp app_;
  std::shared_ptr<P2PState> state_;
  std::uint16_t port_ = 0;

 private:
  // The lines so far, read under the sink's own lock: the server's threads write while the test
  // reads.
  class Lines : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::string text() {
      std::lock_guard lock(mutex_);
      return text_;
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      spdlog::memory_buf_t line;
      formatter_->format(msg, line);
      text_.append(line.data(), line.size());
    }
    void flush_() override {}

   private:
    std::string text_;
  };
  std::shared_ptr<Lines> sink_ = std::make_shared<Lines>();
};

}  // namespace vorda::p2p::test
