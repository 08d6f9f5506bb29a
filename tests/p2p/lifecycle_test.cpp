// The server commands through the dispatcher, with the real server, inside the test's network
// namespace (only loopback there, so the address lists are empty).

#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <limits>
#include <thread>

#include "p2p/session_keys.h"
#include "server_fixture.h"

namespace vorda::p2p::test {
namespace {

constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

// The listening socket of this process on `port`.
int listening_socket(std::uint16_t port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    int listening = 0;
    socklen_t length = sizeof listening;
    sockaddr_in address{};
    socklen_t address_length = sizeof address;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &address_length) == 0 &&
        address.sin_family == AF_INET && ntohs(address.sin_port) == port)
      return fd;
  }
  return -1;
}

bool accepts_connections(std::uint16_t port) { return RawClient(port, 2s).connected(); }

std::string share_status(std::uint16_t port, const std::string& key) {
  const std::string answer =
      send_and_read(port, get_request("/share", "Authorization: Bearer " + key + "\r\n"));
  return answer.substr(0, answer.find("\r\n"));
}

TEST_F(ServerTest, StartStatusAndStopAgreeOnTheServer) {
  auto started = start();
  ASSERT_TRUE(started.ok) << started.text;
  EXPECT_EQ(started.value["success"], true);
  EXPECT_GT(port_, 0);
  EXPECT_EQ(started.value["addresses"], json::Json::array());
  EXPECT_EQ(started.text.substr(0, 11), R"({"success":)");
  EXPECT_TRUE(started.value["error"].is_null());

  auto status = app_.invoke("is_p2p_server_running");
  EXPECT_EQ(status.text,
            R"({"running":true,"port":)" + std::to_string(port_) + R"(,"addresses":[]})");
  EXPECT_TRUE(accepts_connections(port_));
  EXPECT_NE(
      log_text().find("info P2P server listening on port " + std::to_string(port_) + " at []"),
      std::string::npos);

  for (int i = 0; i < 2; ++i) EXPECT_EQ(app_.invoke("stop_p2p_server").text, "null");
  EXPECT_EQ(app_.invoke("is_p2p_server_running").text,
            R"({"running":false,"port":null,"addresses":null})");
  EXPECT_FALSE(accepts_connections(port_));
  const std::string log = log_text();
  const auto first = log.find("info P2P server stopped\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log.find("info P2P server stopped\n", first + 1), std::string::npos);
}

TEST_F(ServerTest, ASecondStartReplacesTheServerAndItsIdentity) {
  const auto first = started_port(R"({"deviceId":"old","deviceName":"Old","familyGroupId":"fam"})");
  const auto second = started_port(R"({"port":null,"deviceId":"new","deviceName":"New"})");
  EXPECT_FALSE(accepts_connections(first));
  ASSERT_TRUE(pair("k1").ok);
  auto info = send_and_read(second, get_request("/info", "Authorization: Bearer k1\r\n"));
  EXPECT_NE(info.find(R"({"addresses":[],"deviceId":"new","deviceName":"New","familyGroupId":"",)"
                      R"("port":)" +
                      std::to_string(second) + R"(,"protocol":"vadarurer-p2p-v1"})"),
            std::string::npos)
      << info;
  auto pairing = pair("k2");
  EXPECT_EQ(pairing.value["deviceId"], "new");
  EXPECT_TRUE(pairing.value["familyGroupId"].is_null());
}

// The closed server leaves TIME_WAIT sockets on its port; the restart must still bind it.
TEST_F(ServerTest, RestartsOnTheSameExplicitPortAfterTraffic) {
  const auto port = started_port();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(beast_get(port, "/health").status, 200);
  const std::string options =
      R"({"port":)" + std::to_string(port) + R"(,"deviceId":"dev-1","deviceName":"Desk"})";
  for (int round = 0; round < 3; ++round) {
    auto again = start(options);
    ASSERT_EQ(again.value["success"], true) << again.text;
    EXPECT_EQ(again.value["port"], port);
    EXPECT_EQ(beast_get(port, "/health").status, 200);
  }
}

TEST_F(ServerTest, ATakenPortFailsAndLeavesNoServerRunning) {
  const auto running = started_port();
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::address_v4::any(), 0});
  const auto taken = holder.local_endpoint().port();
  auto reply = start(R"({"port":)" + std::to_string(taken) +
                     R"(,"deviceId":"d2","deviceName":"N2","familyGroupId":""})");
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(
      reply.text.rfind(R"({"success":false,"port":0,"addresses":[],"error":"Failed to bind: )", 0),
      0u)
      << reply.text;
  EXPECT_EQ(app_.invoke("is_p2p_server_running").text,
            R"({"running":false,"port":null,"addresses":null})");
  EXPECT_FALSE(accepts_connections(running));
  // The identity was stored before the bind.
  start(R"({"deviceId":"d3","deviceName":"N3"})");
  EXPECT_EQ(pair("k").value["deviceId"], "d3");
}

TEST_F(ServerTest, UnreadableOptionsLeaveTheStateAlone) {
  for (auto [args, error] : {
           std::pair{R"({"options":{"port":70000,"deviceId":"a","deviceName":"b"}})",
                     "invalid args `options` for command `start_p2p_server`: "},
           {R"({"options":{"deviceName":"b"}})",
            "invalid args `options` for command `start_p2p_server`: "},
           {"{}",
            "invalid args `options` for command `start_p2p_server`: command "
            "start_p2p_server missing required key options"},
       }) {
    auto reply = app_.invoke("start_p2p_server", args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text.rfind(error, 0), 0u) << reply.text;
  }
  EXPECT_EQ(app_.invoke("is_p2p_server_running").value["running"], false);
}

TEST_F(ServerTest, PairingNeedsARunningServer) {
  auto refused = pair("early");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "Server is not running");
  const auto port = started_port();
  EXPECT_EQ(share_status(port, "early"), "HTTP/1.1 401 Unauthorized");
}

TEST_F(ServerTest, PairingDataCarriesIdentityPortAndExpiry) {
  const auto port =
      started_port(R"({"deviceId":"dev-9","deviceName":"Küche","familyGroupId":"f1"})");
  const auto before = now_millis();
  auto reply = pair("abc");
  const auto after = now_millis();
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text.substr(0, reply.text.find(R"(,"expiresAt")")),
            R"({"deviceId":"dev-9","deviceName":"Küche","addresses":[],"port":)" +
                std::to_string(port) + R"(,"sessionKey":"abc","familyGroupId":"f1")");
  const auto expires = reply.value["expiresAt"].get<std::uint64_t>();
  EXPECT_GE(expires, before + 300'000);
  EXPECT_LE(expires, after + 300'000);
}

// Lifetimes: 0 expires at once, past 2^64 ms saturates and never expires while we run.
TEST_F(ServerTest, LifetimesAreSaturatedAndZeroExpiresAtOnce) {
  const auto port = started_port();
  struct Case {
    const char* lifetime;
    bool accepted;
    bool saturated;
  };
  for (auto c : {Case{"0", false, false}, Case{"null", true, false}, Case{"1", true, false},
                 Case{"18446744073709551", true, true}, Case{"18446744073709551615", true, true}}) {
    const std::string key = std::string("key-") + c.lifetime;
    const auto before = now_millis();
    auto reply = pair(key, c.lifetime);
    ASSERT_TRUE(reply.ok) << reply.text;
    const auto expires = reply.value["expiresAt"].get<std::uint64_t>();
    if (c.saturated) {
      EXPECT_EQ(expires, kMax) << c.lifetime;
    } else if (std::string(c.lifetime) == "0") {
      EXPECT_GE(expires, before);
      EXPECT_LE(expires, now_millis());
    }
    EXPECT_EQ(share_status(port, key),
              c.accepted ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 401 Unauthorized")
        << c.lifetime;
  }
  for (auto bad : {"-1", "1.5", "1e3"}) EXPECT_FALSE(pair("x", bad).ok) << bad;
}

TEST_F(ServerTest, ReRegisteringAKeyKeepsOneEntryWithTheNewExpiry) {
  const auto port = started_port();
  ASSERT_TRUE(pair("again").ok);
  ASSERT_TRUE(pair("other", "0").ok);
  ASSERT_TRUE(pair("again", "0").ok);
  EXPECT_EQ(share_status(port, "again"), "HTTP/1.1 401 Unauthorized");
  // That validation purged every expired key, the other one too.
  auto record = state().record->acquire_blocking();
  EXPECT_TRUE(record->session_keys.empty());
}

TEST_F(ServerTest, KeysAndTheStagedShareOutliveAStopAndAStart) {
  started_port();
  ASSERT_TRUE(pair("kept").ok);
  stage("s1", "blob");
  app_.invoke("stop_p2p_server");
  const auto port = started_port();
  EXPECT_EQ(share_status(port, "kept"), "HTTP/1.1 200 OK");
}

// Shutting a listener down makes accept fail for good (EINVAL): the loop ends on its own.
TEST_F(ServerTest, AnAcceptLoopThatEndsForgetsOnlyItsOwnServer) {
  const auto first = started_port();
  {
    // While the ending loop waits for the lock, a newer start takes the state (simulated here).
    auto record = state().record->acquire_blocking();
    ASSERT_EQ(::shutdown(listening_socket(first), SHUT_RD), 0);
    ASSERT_TRUE(logged("error P2P server accept error: "));
    std::this_thread::sleep_for(200ms);
    ++record->server_generation;
  }
  EXPECT_EQ(app_.invoke("is_p2p_server_running").value["port"], first);

  const auto second = started_port();
  ASSERT_EQ(::shutdown(listening_socket(second), SHUT_RD), 0);
  bool forgotten = false;
  for (int i = 0; i < 100 && !forgotten; ++i) {
    forgotten = app_.invoke("is_p2p_server_running").value["running"] == false;
    if (!forgotten) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(forgotten);
}

TEST_F(ServerTest, LocalAddressesAnswerAnObject) {
  EXPECT_EQ(app_.invoke("get_p2p_local_addresses").text, R"({"addresses":[]})");
}

}  // namespace
}  // namespace vorda::p2p::test
