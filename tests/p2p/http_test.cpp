// The HTTP endpoints with exact bytes, the bearer forms, bad input and the connection caps, with
// the real server in the test's network namespace.

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "server_fixture.h"
#include "testkit/case_name.h"

namespace vorda::p2p::test {
namespace {

const std::string kPreflight =
    "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, OPTIONS\r\nAccess-Control-Allow-Headers: Authorization\r\n"
    "Access-Control-Max-Age: 600\r\nContent-Length: 0\r\n\r\n";
const std::string kPlain404 = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nNot Found";

std::string json_answer(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status +
         "\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: "
         "*\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kAuth = "Authorization: Bearer " + kKey + "\r\n";

class HttpTest : public ServerTest {
 protected:
  void SetUp() override {
    port_ = started_port();
    ASSERT_TRUE(pair(kKey).ok);
  }
  bool healthy() {
    return send_and_read(port_, get_request("/health")) ==
           json_answer("200 OK", R"({"status":"ok"})");
  }
};

struct RouteCase {
  const char* what;
  std::string request;
  std::string answer;
  bool staged = true;
};

TEST_F(HttpTest, RouteTable) {
  const std::string info_open = R"({"protocol":"vadarurer-p2p-v1"})";
  const std::vector<RouteCase> cases = {
      {"preflight", "OPTIONS /share HTTP/1.1\r\n\r\n", kPreflight},
      {"preflight with a key", "OPTIONS /share HTTP/1.1\r\n" + kAuth + "\r\n", kPreflight},
      {"OPTIONS elsewhere", "OPTIONS /info HTTP/1.1\r\n\r\n", kPlain404},
      {"share", get_request("/share", kAuth),
       json_answer("200 OK", R"({"blob":"b\"lé b","shareId":"s-1"})")},
      {"share nothing staged", get_request("/share", kAuth),
       json_answer("404 Not Found", R"({"error":"no_share_staged"})"), false},
      {"share without a key", get_request("/share"),
       json_answer("401 Unauthorized", R"({"error":"invalid_or_expired_session"})")},
      {"share with a query", get_request("/share?x=1", kAuth), kPlain404},
      {"LF-only lines", "GET /share HTTP/1.1\nAuthorization: Bearer " + kKey + "\n\n",
       json_answer("200 OK", R"({"blob":"b\"lé b","shareId":"s-1"})")},
      {"no version", "GET /health\r\n\r\n", json_answer("200 OK", R"({"status":"ok"})")},
      {"any version", "GET /health HTTP/9\r\n\r\n", json_answer("200 OK", R"({"status":"ok"})")},
      {"an absolute URL is not the path", "GET http://127.0.0.1/health HTTP/1.1\r\n\r\n",
       kPlain404},
      {"health", get_request("/health"), json_answer("200 OK", R"({"status":"ok"})")},
      {"health with a wrong key", get_request("/health", "Authorization: Bearer nope\r\n"),
       json_answer("200 OK", R"({"status":"ok"})")},
      {"HEAD health", "HEAD /health HTTP/1.1\r\n\r\n", kPlain404},
      {"lower-case method", "get /health HTTP/1.1\r\n\r\n", kPlain404},
      {"info without a key", get_request("/info"), json_answer("200 OK", info_open)},
      {"info with a wrong key", get_request("/info", "Authorization: Bearer x\r\n"),
       json_answer("200 OK", info_open)},
      {"unknown path", get_request("/nowhere", kAuth), kPlain404},
      {"transfer without an upgrade", get_request("/transfer"), kPlain404},
      {"upgrade for /share",
       get_request("/share", kAuth + "Upgrade: websocket\r\nConnection: Upgrade\r\n"),
       json_answer("200 OK", R"({"blob":"b\"lé b","shareId":"s-1"})")},
  };
  for (const auto& c : cases) {
    if (c.staged) {
      stage("s-1", "b\"lé b");
    } else {
      auto record = state().record->acquire_blocking();
      record->staged_share.reset();
    }
    EXPECT_EQ(send_and_read(port_, c.request), c.answer) << c.what;
  }
  EXPECT_EQ(kPreflight.size(), 196u);
  EXPECT_EQ(kPlain404.size(), 54u);
}

TEST_F(HttpTest, ShareIsServedAgainAndLogsTheBlobBytes) {
  stage("s-2", "ü");
  const std::string expected = json_answer("200 OK", R"({"blob":"ü","shareId":"s-2"})");
  EXPECT_EQ(send_and_read(port_, get_request("/share", kAuth)), expected);
  EXPECT_EQ(send_and_read(port_, get_request("/share", kAuth)), expected);
  EXPECT_NE(log_text().find("info [P2P] /share served (2 bytes)"), std::string::npos);
  send_and_read(port_, get_request("/share"));
  EXPECT_NE(log_text().find("warning [P2P] /share rejected: invalid or expired sessionKey"),
            std::string::npos);
}

TEST_F(HttpTest, InfoWithAKeyGivesTheWholeIdentity) {
  EXPECT_EQ(
      send_and_read(port_, get_request("/info", kAuth)),
      json_answer("200 OK", R"({"addresses":[],"deviceId":"dev-1","deviceName":"Desk",)"
                            R"("familyGroupId":"","port":)" +
                                std::to_string(port_) + R"(,"protocol":"vadarurer-p2p-v1"})"));
}

struct AuthCase {
  const char* what;
  std::string lines;
  bool accepted;
};

class AuthorizationForms : public HttpTest, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(AuthorizationForms, DecideTheKey) {
  stage("s", "b");
  const std::string answer = send_and_read(port_, get_request("/share", GetParam().lines));
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")),
            GetParam().accepted ? "HTTP/1.1 200 OK" : "HTTP/1.1 401 Unauthorized");
}

INSTANTIATE_TEST_SUITE_P(
    Http, AuthorizationForms,
    ::testing::Values(
        AuthCase{"standard", "Authorization: Bearer " + kKey + "\r\n", true},
        AuthCase{"lower case", "authorization: bearer " + kKey + "\r\n", true},
        AuthCase{"capitals", "AUTHORIZATION: BEARER " + kKey + "\r\n", true},
        AuthCase{"no blank after the colon", "Authorization:Bearer " + kKey + "\r\n", true},
        AuthCase{"blanks around the token", "Authorization: Bearer    " + kKey + "   \r\n", true},
        AuthCase{"key in other case", "Authorization: Bearer 0123456789ABCDEF0123456789abcdef\r\n",
                 false},
        AuthCase{"tab after the scheme", "Authorization: Bearer\t" + kKey + "\r\n", false},
        AuthCase{"Basic", "Authorization: Basic " + kKey + "\r\n", false},
        AuthCase{"scheme alone", "Authorization: Bearer\r\n", false},
        AuthCase{"scheme and blanks", "Authorization: Bearer   \r\n", false},
        AuthCase{"a valid second line after an invalid one",
                 "Authorization: Basic x\r\nAuthorization: Bearer " + kKey + "\r\n", false},
        AuthCase{"the key in another field", "X-Authorization: Bearer " + kKey + "\r\n", false},
        AuthCase{"an LF-only line", "Authorization: Bearer " + kKey + "\n", true},
        AuthCase{"folded after the scheme", "Authorization: Bearer\r\n " + kKey + "\r\n", false},
        AuthCase{"folded after the name", "Authorization:\r\n\tBearer " + kKey + "\r\n", false}),
    [](const auto& info) { return testkit::case_name(info.param.what); });

// A head split over TCP segments is read up to its blank line, so its key still counts.
TEST_F(HttpTest, ASplitHeadKeepsItsKey) {
  stage("s", "b");
  RawClient c(port_);
  ASSERT_TRUE(c.send("GET /share HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(c.send("Authori"));
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(c.send("zation: Bearer " + kKey + "\r\n\r\n"));
  EXPECT_EQ(c.read_all(), json_answer("200 OK", R"({"blob":"b","shareId":"s"})"));
}

TEST_F(HttpTest, IndependentClientsSpeakToIt) {
  stage("s", "b");
  EXPECT_EQ(beast_get(port_, "/health").body, R"({"status":"ok"})");
  auto answer = beast_get(port_, "/share", "Bearer " + kKey);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"blob":"b","shareId":"s"})");
  const std::string by_curl = curl(port_, "/share", "Authorization: Bearer " + kKey);
  EXPECT_EQ(by_curl.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << by_curl;
  EXPECT_NE(by_curl.find("\r\n\r\n{\"blob\":\"b\",\"shareId\":\"s\"}"), std::string::npos);
  EXPECT_EQ(curl(port_, "/health").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

struct BadInput {
  const char* what;
  std::string bytes;
};

// Each gets no 2xx, ends within seconds, and the server goes on answering.
TEST_F(HttpTest, BadInputGetsNoAnswerAndTheServerGoesOn) {
  stage("s", "kept");
  const std::string tls_hello("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11);
  const std::vector<BadInput> cases = {
      {"a one-word request line", "HELLO\r\n\r\n"},
      {"TLS bytes", tls_hello + std::string(160, '\x00')},
      {"not UTF-8", "G\xff\xfeT /share HTTP/1.1\r\n" + kAuth + "\r\n"},
      {"a 64 KiB header",
       "GET /health HTTP/1.1\r\nX-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n"},
      {"nothing at all", ""},
  };
  for (const auto& c : cases) {
    RawClient client(port_, 15s);
    ASSERT_TRUE(client.connected());
    const auto began = std::chrono::steady_clock::now();
    client.send(c.bytes);
    if (c.bytes.empty()) ::shutdown(client.fd(), SHUT_WR);
    bool closed = false;
    const std::string answer = client.read_all(&closed);
    EXPECT_TRUE(closed) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - began, 12s) << c.what;
    EXPECT_EQ(answer.find("HTTP/1.1 2"), std::string::npos) << c.what << ": " << answer;
    EXPECT_TRUE(healthy()) << c.what;
  }
  EXPECT_EQ(send_and_read(port_, get_request("/share", kAuth)),
            json_answer("200 OK", R"({"blob":"kept","shareId":"s"})"));
}

TEST_F(HttpTest, AnOversizedHeadGets431) {
  const std::string answer =
      send_and_read(port_, "GET /health HTTP/1.1\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n");
  EXPECT_EQ(answer, "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(HttpTest, NoKeyOrHeadReachesTheLog) {
  stage("s", "b");
  send_and_read(port_, get_request("/share", kAuth));
  send_and_read(port_, get_request("/info", "Authorization: Bearer wrong-" + kKey + "\r\n"));
  const std::string log = log_text();
  EXPECT_NE(log.find("[P2P] connection from 127.0.0.1:"), std::string::npos);
  EXPECT_EQ(log.find(kKey), std::string::npos) << log;
  EXPECT_EQ(log.find("Authorization"), std::string::npos) << log;
}

// A silent client is cut at the head's time limit (shortened here) and frees its slot.
class LimitedServer : public ServerTest {
 protected:
  bool healthy() {
    return send_and_read(port_, get_request("/health")) ==
           json_answer("200 OK", R"({"status":"ok"})");
  }
};

TEST_F(LimitedServer, ASilentClientIsCutAtTheHeadTimeLimit) {
  state().limits.head_timeout = 1s;
  const auto port = started_port();
  RawClient silent(port, 15s);
  const auto began = std::chrono::steady_clock::now();
  bool closed = false;
  EXPECT_EQ(silent.read_all(&closed), "");
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 8s);
  EXPECT_GE(std::chrono::steady_clock::now() - began, 900ms);
}

// True when the server closes `c` without an answer within a few seconds.
bool closed_unanswered(RawClient& c) {
  bool closed = false;
  return c.read_all(&closed).empty() && closed;
}

// A peer at its cap loses its own oldest unfinished connection to a new one, which is answered;
// another peer's connections stay.
TEST_F(LimitedServer, APeerAtItsCapLosesItsOldestUnfinishedConnection) {
  state().limits.max_connections_per_peer = 3;
  const auto port = started_port();
  RawClient other(port, 15s, "127.0.0.9");
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<RawClient>(port, 15s));
    // Each is admitted before the next, so their age is the order here.
    for (int j = 0; j < 50 && state().admission->open() < idle.size() + 1; ++j)
      std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(healthy());
  EXPECT_TRUE(closed_unanswered(*idle[0]));
  // The others are still open: nothing has come from them yet.
  EXPECT_EQ(::recv(idle[2]->fd(), nullptr, 0, MSG_DONTWAIT), -1);
  EXPECT_EQ(::recv(other.fd(), nullptr, 0, MSG_DONTWAIT), -1);
}

// At the total cap the oldest unfinished connection goes, whoever holds it; when every slot
// holds an established connection, the new one is closed unanswered.
TEST_F(LimitedServer, AtTheTotalCapTheOldestUnfinishedGoesThenNewOnesAreRefused) {
  state().limits.max_connections = 2;
  const auto port = started_port();
  ASSERT_TRUE(pair(kKey).ok);
  RawClient a(port, 15s, "127.0.0.2");
  for (int j = 0; j < 50 && state().admission->open() < 1; ++j) std::this_thread::sleep_for(10ms);
  RawClient b(port, 15s, "127.0.0.3");
  for (int j = 0; j < 50 && state().admission->open() < 2; ++j) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(send_and_read(port, get_request("/health")),
            json_answer("200 OK", R"({"status":"ok"})"));
  EXPECT_TRUE(closed_unanswered(a));
  // Two keyed transfer sessions are established: nothing may evict them.
  std::vector<std::unique_ptr<WsClient>> sessions;
  for (int i = 0; i < 2; ++i) {
    sessions.push_back(std::make_unique<WsClient>(port));
    ASSERT_TRUE(sessions.back()->open());
    sessions.back()->send_text(R"({"type":"auth","transferId":"t","payload":{"sessionKey":")" +
                               kKey + R"("}})");
    EXPECT_EQ(sessions.back()->read_text(), R"({"transferId":"t","type":"auth_ack"})");
  }
  RawClient refused(port, 5s);
  refused.send(get_request("/health"));
  EXPECT_TRUE(closed_unanswered(refused));
  sessions.clear();
  bool answered = false;
  for (int i = 0; i < 50 && !answered; ++i) {
    answered = healthy();
    if (!answered) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(answered);
  for (int i = 0; i < 50 && state().admission->open() != 0; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(state().admission->open(), 0u);
}

// Out of descriptors, the accept loop logs, backs off and goes on: the peer that was waiting in
// the backlog is answered once descriptors are free again.
TEST_F(LimitedServer, AcceptGoesOnAfterRunningOutOfDescriptors) {
  const auto port = started_port();
  const std::string command =
      "sleep 0.5; curl -s --max-time 20 http://127.0.0.1:" + std::to_string(port) + "/health";
  FILE* peer = ::popen(command.c_str(), "r");
  ASSERT_NE(peer, nullptr);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 512);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  for (int fd; (fd = ::dup(0)) >= 0;) taken.push_back(fd);
  std::this_thread::sleep_for(1500ms);
  for (int fd : taken) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &old);
  std::string answer;
  char buf[256];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, peer)) > 0;) answer.append(buf, n);
  ::pclose(peer);
  EXPECT_EQ(answer, R"({"status":"ok"})");
  EXPECT_TRUE(logged("error P2P server accept error: Too many open files"));
  EXPECT_EQ(app_.invoke("is_p2p_server_running").value["running"], true);
}

}  // namespace
}  // namespace vorda::p2p::test
