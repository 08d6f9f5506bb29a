#include "server_fixture.h"

#include <fmt/format.h>
#include <random>
#include <thread>

#include "support/logging.h"

namespace vorda::p2p::test {

ServerTest::ServerTest() : state_(app_.app().states().get<P2PState>()) {
  auto logger = log::get("p2p");
  sink_->set_pattern("%l %v");
  log::add_sink("p2p", sink_);
  logger->set_level(spdlog::level::debug);
}

ServerTest::~ServerTest() {
  app_.invoke("stop_p2p_server");
  // Sessions outlive a stop and may still be logging on an io thread; the next test should not
  // see their lines, so the capture goes once every connection has ended.
  for (int i = 0; i < 200 && state_->admission->open() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  log::remove_sink("p2p", sink_);
}

bool ServerTest::logged(const std::string& text) const {
  for (int i = 0; i < 100; ++i) {
    if (log_text().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

testkit::Reply ServerTest::start(const std::string& options) {
  auto reply = app_.invoke("start_p2p_server", R"({"options":)" + options + "}");
  if (reply.ok && reply.value["success"] == true) port_ = reply.value["port"].get<std::uint16_t>();
  return reply;
}

std::uint16_t ServerTest::started_port(const std::string& options) {
  auto reply = start(options);
  EXPECT_TRUE(reply.ok && reply.value["success"] == true) << reply.text;
  return port_;
}

testkit::Reply ServerTest::pair(const std::string& key, const std::string& lifetime) {
  return app_.invoke("get_p2p_qr_pairing_data", R"({"options":{"sessionKey":")" + key +
                                                    R"(","expiresInSeconds":)" + lifetime + "}}");
}

void ServerTest::stage(const std::string& share_id, const std::string& blob) {
  auto record = state_->record->acquire_blocking();
  record->staged_share = make_staged_share(share_id, blob);
}

std::shared_ptr<const StagedShare> ServerTest::start_with_share(const std::string& key,
                                                                std::size_t blob_bytes) {
  port_ = started_port();
  EXPECT_TRUE(pair(key).ok);
  std::string blob(blob_bytes, 'x');
  std::mt19937 random(7);
  for (char& c : blob) c = static_cast<char>('a' + random() % 26);
  auto share = make_staged_share("s-1", std::move(blob));
  state_->record->acquire_blocking()->staged_share = share;
  return share;
}

std::string share_answer(const StagedShare& share) {
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
      "Content-Length: {}\r\n\r\n{}",
      share.body.size(), share.body);
}

}  // namespace vorda::p2p::test
