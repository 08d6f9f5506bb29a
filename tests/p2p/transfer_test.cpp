// The transfer channel with a WebSocket client of our own, on the real server.

#include <boost/beast/websocket/error.hpp>

#include <optional>
#include <thread>
#include <vector>

#include "server_fixture.h"
#include "testkit/memory.h"

namespace vorda::p2p::test {
namespace {

const std::string kKey = "fedcba9876543210fedcba9876543210";

std::string auth(const std::string& key, const std::string& id = "t1") {
  return R"({"type":"auth","transferId":")" + id + R"(","payload":{"sessionKey":")" + key +
         R"("}})";
}

// `last` is spliced in without quotes: "true" becomes the JSON boolean.
std::string data(const std::string& id, const std::string& chunk, const std::string& last) {
  return R"({"type":"data","transferId":")" + id + R"(","payload":{"chunk":")" + chunk +
         R"(","isLast":)" + last + "}}";
}

// The status code of the close frame that ends the session, or -1 when it ends (or stalls)
// without one.
int close_code(WsClient& ws) {
  for (;;) {
    const auto frame = ws.read_frame();
    if (frame.opcode == 0xA) continue;
    // A close frame may carry no code; its first two bytes are one otherwise.
    if (frame.opcode != 0x8 || frame.payload.size() < 2) return -1;
    // The code is sent high byte first: 0x03 0xF1 is 3 * 256 + 241 = 1009. The casts keep a byte
    // above 0x7F from being sign-extended where char is signed.
    return (static_cast<unsigned char>(frame.payload[0]) << 8) |
           static_cast<unsigned char>(frame.payload[1]);
  }
}

class TransferTest : public ServerTest {
 protected:
  // The key is registered for each test anew; a failed pairing ends the test before its body runs.
  void SetUp() override {
    port_ = started_port();
    ASSERT_TRUE(pair(kKey).ok);
  }
  // An open, authenticated session.
  std::unique_ptr<WsClient> authenticated() {
    auto ws = std::make_unique<WsClient>(port_);
    // EXPECT and not ASSERT, since ASSERT returns void and this function returns a pointer. A
    // failure here is recorded, and the caller goes on with the session as it is.
    EXPECT_TRUE(ws->open()) << ws->handshake_answer();
    ws->send_text(auth(kKey));
    EXPECT_EQ(ws->read_text(), R"({"transferId":"t1","type":"auth_ack"})");
    return ws;
  }
  bool healthy() { return beast_get(port_, "/health").status == 200; }
};

TEST_F(TransferTest, DataBeforeAuthIsRefusedThenTheSessionGoesOn) {
  WsClient ws(port_);
  ASSERT_TRUE(ws.open()) << ws.handshake_answer();
  ws.send_text(data("early", "x", "true"));
  // The refusal echoes the id of the refused message, and the same connection then accepts a key.
  EXPECT_EQ(ws.read_text(), R"({"error":"Not authenticated","transferId":"early","type":"error"})");
  ws.send_text(auth(kKey, "a1"));
  EXPECT_EQ(ws.read_text(), R"({"transferId":"a1","type":"auth_ack"})");
  // "é€" is 5 bytes of UTF-8 in 2 characters.
  ws.send_text(data("t1", "é€", "true"));
  EXPECT_EQ(ws.read_text(), R"({"transferId":"t1","type":"data_ack"})");
  // é takes 2 bytes and € takes 3. The count is 5 and not 6, so the chunk refused before the auth
  // was not counted.
  EXPECT_TRUE(logged("info [P2P WS] Transfer t1 complete: 5 bytes"));
  EXPECT_NE(log_text().find(
                "info [P2P WS] device dev-1: peer authenticated via sessionKey (transfer a1)"),
            std::string::npos);
}

TEST_F(TransferTest, TransferIdsAndLastFlagsAreReadStrictly) {
  auto ws = authenticated();
  // This chunk counts its 3 bytes, but "true" as a string is not the boolean, so the transfer is
  // not finished and no answer comes.
  ws->send_text(R"({"type":"data","transferId":7,"payload":{"chunk":"abc","isLast":"true"}})");
  ws->send_text(R"({"type":"DATA","payload":{"chunk":"zzzz","isLast":true}})");
  ws->send_text("not json");
  // A NUL after a message is trailing text: neither message is read, the session goes on.
  ws->send_text(std::string(R"({"type":"data","payload":{"chunk":"zz","isLast":true}})") + '\0' +
                "x");
  ws->send_text(std::string(R"({"type":"complete"})") + '\0');
  ws->send_frame(0x2, "binary");
  ws->send_frame(0x9, "ping-payload");
  // The pong is the first frame to come back, which shows that none of the messages before the
  // ping was answered.
  const auto pong = ws->read_frame();
  EXPECT_EQ(pong.opcode, 0xA);
  EXPECT_EQ(pong.payload, "ping-payload");
  ws->send_text(R"({"type":"data","payload":{"isLast":true}})");
  EXPECT_EQ(ws->read_text(), R"({"transferId":"unknown","type":"data_ack"})");
  // Only "abc" was counted. Had the "DATA" message been read, its chunk would have made the total
  // 7, and either of the "zz" chunk or a finished transfer would show here too.
  EXPECT_TRUE(logged("Transfer unknown complete: 3 bytes"));
}

// The byte count belongs to the session, not to a transfer id. When t1 ends, the count holds "abc"
// and "defg", 3 + 4 = 7, and starts again from zero, so t2 is logged with the 1 byte of "h"
// although it sent 5.
TEST_F(TransferTest, InterleavedTransfersShareOneCount) {
  auto ws = authenticated();
  ws->send_text(data("t1", "abc", "false"));
  ws->send_text(data("t2", "defg", "false"));
  ws->send_text(R"({"type":"data","transferId":"t1","payload":{"isLast":true}})");
  EXPECT_EQ(ws->read_text(), R"({"transferId":"t1","type":"data_ack"})");
  ws->send_text(data("t2", "h", "true"));
  EXPECT_EQ(ws->read_text(), R"({"transferId":"t2","type":"data_ack"})");
  EXPECT_TRUE(logged("Transfer t1 complete: 7 bytes")) << log_text();
  EXPECT_TRUE(logged("Transfer t2 complete: 1 bytes")) << log_text();
}

// The peer's texts reach the log each on one line of its own that reads in its own order: line
// ends, C1 controls, separators and bidirectional controls written escaped, as JSON escapes or as
// raw UTF-8.
TEST_F(TransferTest, CompleteAndErrorEndTheSessionWithoutAReply) {
  for (auto [message, line] :
       {std::pair{R"({"type":"complete","transferId":"c1"})",
                  "info [P2P WS] Transfer c1 complete by peer"},
        {R"({"type":"error"})", "warning [P2P WS] Peer error: Unknown"},
        {R"({"type":"error","error":"disk\nfull"})", "warning [P2P WS] Peer error: disk\\x0afull"},
        {R"({"type":"error","error":"disk\u0085full\u2028FAKE\u202eevil\u2066x\u009b2J"})",
         R"(warning [P2P WS] Peer error: disk\u{85}full\u{2028}FAKE\u{202e}evil\u{2066}x\u{9b}2J)"},
        {"{\"type\":\"complete\",\"transferId\":\"\xE2\x80\x8F\xE2\x80\xA9\xC2\x85\xE2\x80\xAD\"}",
         R"(info [P2P WS] Transfer \u{200f}\u{2029}\u{85}\u{202d} complete by peer)"}}) {
    // Each message ends its session, so each case needs a new one.
    auto ws = authenticated();
    ws->send_text(message);
    EXPECT_TRUE(ws->ends_without_text()) << message;
    // The line ends on both sides make this a match of one whole log line: a line end from the
    // peer that got through unescaped would split it, and the search would fail.
    EXPECT_NE(log_text().find("\n" + std::string(line) + "\n"), std::string::npos) << line << "\n"
                                                                                   << log_text();
  }
}

TEST_F(TransferTest, RefusedKeysEndTheSession) {
  // With a lifetime of "0" the key is registered but already expired when it is tried, unlike the
  // first case, which was never registered.
  ASSERT_TRUE(pair("expired", "0").ok);
  for (const std::string& message :
       {auth("never-registered"), auth("expired"), auth(""),
        std::string(R"({"type":"auth","transferId":"t1"})"),
        std::string(R"({"type":"auth","transferId":"t1","payload":{"sessionKey":5}})")}) {
    WsClient ws(port_);
    ASSERT_TRUE(ws.open());
    ws.send_text(message);
    // A key that is unknown, expired, empty, missing or not a string gets the same answer, so the
    // peer cannot tell which of these it was.
    EXPECT_EQ(ws.read_text(),
              R"({"error":"Invalid or expired session","transferId":"t1","type":"error"})")
        << message;
    EXPECT_TRUE(ws.ends_without_text()) << message;
  }
  EXPECT_NE(log_text().find("warning [P2P WS] device dev-1: rejected auth (invalid/expired "
                            "sessionKey, transfer t1)"),
            std::string::npos);
  EXPECT_TRUE(healthy());
}

TEST_F(TransferTest, ASessionOutlivesItsKeyButNotARepeatedAuth) {
  // Pairing the same key again replaces the expiry that SetUp gave it, and the new one has passed
  // after the sleep of 1200 ms.
  ASSERT_TRUE(pair(kKey, "1").ok);
  auto ws = authenticated();
  std::this_thread::sleep_for(1200ms);
  // Data needs only the session's earlier auth; the key is looked up again when an auth message
  // comes, and that one is refused and ends the session.
  ws->send_text(data("t1", "x", "true"));
  EXPECT_EQ(ws->read_text(), R"({"transferId":"t1","type":"data_ack"})");
  ws->send_text(auth(kKey));
  EXPECT_EQ(ws->read_text(),
            R"({"error":"Invalid or expired session","transferId":"t1","type":"error"})");
  EXPECT_TRUE(ws->ends_without_text());
}

TEST_F(TransferTest, AStopRefusesNewConnectionsButNotAnOpenSession) {
  auto ws = authenticated();
  ASSERT_EQ(app_.invoke("stop_p2p_server").text, "null");
  // The stop closes the way in for new peers, while the session opened before it still gets its
  // data answered.
  EXPECT_FALSE(RawClient(port_, 2s).connected());
  ws->send_text(data("after-stop", "x", "true"));
  EXPECT_EQ(ws->read_text(), R"({"transferId":"after-stop","type":"data_ack"})");
}

TEST_F(TransferTest, AFrameDeclaringAGibibyteIsRefusedAtOnce) {
  auto ws = authenticated();
  const auto began = std::chrono::steady_clock::now();
  // The header declares 2^30 bytes but a single byte follows, so a server that waited for the
  // whole message before judging its size would not end the session in time.
  ws->send_frame(0x1, "{", 1ull << 30);
  const auto frame = ws->read_frame();
  // Two endings pass: a close frame with 1009, or no frame at all.
  if (frame.opcode == 0x8) {
    ASSERT_GE(frame.payload.size(), 2u);
    EXPECT_EQ((static_cast<unsigned char>(frame.payload[0]) << 8) |
                  static_cast<unsigned char>(frame.payload[1]),
              1009);
  } else {
    EXPECT_EQ(frame.opcode, -1);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - began, 8s);
  EXPECT_TRUE(healthy());
}

// Until its key is accepted a session may send only a few KiB in one message; after, the full
// size. A message past the cap ends that session alone.
TEST_F(TransferTest, MessagesAreHeldSmallUntilTheKeyIsAccepted) {
  const std::size_t cap = state().limits.max_unauthenticated_message_bytes;
  // A data message of exactly `size` bytes.
  auto data_of = [](std::size_t size) {
    // The frame around an empty chunk is 69 bytes here, so a size of 1000 takes 931 letters. A
    // size below the frame's would wrap around, as both are unsigned.
    const std::size_t frame = data("d", "", "true").size();
    return data("d", std::string(size - frame, 'a'), "true");
  };
  // The padding alone is as long as the cap, so the message is past it whatever the rest adds. The
  // key is valid, so only the size can be the reason for the refusal.
  const std::string padded_auth = R"({"type":"auth","transferId":"t1","pad":")" +
                                  std::string(cap, 'p') + R"(","payload":{"sessionKey":")" + kKey +
                                  R"("}})";
  struct Case {
    const char* name;
    bool authenticate_first;
    std::string message;
    std::optional<std::string> answer;  // none: closed with 1009 "message too big"
  };
  // The first two cases lie on either side of the limit: a message of exactly the cap is still
  // read and answered, one byte more closes the session.
  const Case cases[] = {
      {"data at the cap before auth", false, data_of(cap),
       R"({"error":"Not authenticated","transferId":"d","type":"error"})"},
      {"data a byte past the cap before auth", false, data_of(cap + 1), std::nullopt},
      {"a valid key in a message past the cap", false, padded_auth, std::nullopt},
      {"a mebibyte after auth", true, data("d", std::string(1 << 20, 'a'), "true"),
       R"({"transferId":"d","type":"data_ack"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<WsClient> ws;
    if (c.authenticate_first) {
      ws = authenticated();
    } else {
      ws = std::make_unique<WsClient>(port_);
      ASSERT_TRUE(ws->open());
    }
    ws->send_text(c.message);
    if (c.answer) {
      EXPECT_EQ(ws->read_text(), *c.answer);
    } else {
      // close_code reads the close frame first; what is left must then end without a text, so no
      // answer was sent for the oversized message.
      EXPECT_EQ(close_code(*ws), 1009);
      EXPECT_TRUE(ws->ends_without_text());
    }
    // Another peer is served all the while.
    auto other = authenticated();
    other->send_text(data("o", "xyz", "true"));
    EXPECT_EQ(other->read_text(), R"({"transferId":"o","type":"data_ack"})");
  }
  // 1 << 20 is 1048576: the log counts the chunk alone, not the JSON around it.
  EXPECT_TRUE(logged("info [P2P WS] Transfer d complete: 1048576 bytes")) << log_text();
  // The text is taken from Beast itself, so the check does not depend on its wording.
  const std::string too_big =
      boost::beast::error_code(boost::beast::websocket::error::message_too_big).message();
  EXPECT_TRUE(logged("warning [P2P WS] Read error: " + too_big)) << log_text();
}

TEST_F(TransferTest, TheUpgradeHeaderIsReadAsAFieldInAnyCase) {
  RawClient c(port_);
  // The field name is in lower case, has no blank after its colon, and its value is in mixed case;
  // the upgrade must be recognised all the same.
  c.send(
      "GET /transfer HTTP/1.1\r\nHost: x\r\nupgrade:WebSocket\r\nConnection: upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  // rfind from position 0 can match only at the start, so this asks whether the answer begins with
  // the status line.
  EXPECT_EQ(c.read_some(4096).rfind("HTTP/1.1 101", 0), 0u);
  // A query string after /transfer does not keep a session out, nor does a head of 6 KiB.
  EXPECT_TRUE(WsClient(port_, "/transfer?device=1").open());
  RawClient large(port_);
  large.send(
      "GET /transfer HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "X-Pad: " +
      std::string(6000, 'p') +
      "\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  EXPECT_EQ(large.read_some(4096).rfind("HTTP/1.1 101", 0), 0u);
  // A bad handshake on /transfer is the WebSocket's to refuse.
  const std::string bad =
      send_and_read(port_, "GET /transfer HTTP/1.1\r\nUpgrade: websocket\r\n\r\n");
  EXPECT_EQ(bad.find("HTTP/1.1 101"), std::string::npos);
  // The log line shows that the request reached the WebSocket handshake and failed there, rather
  // than being answered as a plain request.
  EXPECT_NE(log_text().find("warning [P2P WS] Handshake failed: "), std::string::npos);
}

TEST_F(TransferTest, NoKeyReachesTheLog) {
  auto ws = authenticated();
  // The refused key contains the valid one, so a single search of the log covers both the accepted
  // and the refused auth.
  ws->send_text(auth("wrong-" + kKey));
  // The result is not checked, since the refusal itself comes as a text.
  ws->ends_without_text();
  EXPECT_EQ(log_text().find(kKey), std::string::npos) << log_text();
}

// Unlike TransferTest, this fixture starts no server in SetUp, so that each test can set its
// limits before it calls started_port().
class LimitedTransfer : public ServerTest {};

TEST_F(LimitedTransfer, ASessionMustAuthenticateInTime) {
  state().limits.auth_timeout = 500ms;
  const auto port = started_port();
  WsClient ws(port);
  ASSERT_TRUE(ws.open());
  const auto began = std::chrono::steady_clock::now();
  // A message that is not an auth gets an answer but does not satisfy the time limit: the session
  // ends even so.
  ws.send_text(data("t", "x", "false"));
  EXPECT_EQ(ws.read_text(), R"({"error":"Not authenticated","transferId":"t","type":"error"})");
  EXPECT_TRUE(ws.ends_without_text());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 8s);
}

TEST_F(LimitedTransfer, AnIdleSessionIsClosed) {
  state().limits.idle_timeout = 600ms;
  const auto port = started_port();
  ASSERT_TRUE(pair(kKey).ok);
  WsClient ws(port);
  ASSERT_TRUE(ws.open());
  // The session authenticates first, so that it is the idle limit and not the auth limit that ends
  // it.
  ws.send_text(auth(kKey));
  EXPECT_EQ(ws.read_text(), R"({"transferId":"t1","type":"auth_ack"})");
  const auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(ws.ends_without_text());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 8s);
}

// Peers without a key each trying to send a full-size message: the process keeps little of it.
TEST_F(LimitedTransfer, SessionsWithoutAKeyHoldLittleMemory) {
  constexpr int kSessions = 64;
  constexpr std::size_t kMessage = 8u << 20;
  // All sessions come from this one process, so both the total and the per-peer limit must leave
  // room for 64 of them; 128 does.
  state().limits.max_connections = 2 * kSessions;
  state().limits.max_connections_per_peer = 2 * kSessions;
  const auto port = started_port();
  std::vector<std::unique_ptr<WsClient>> sessions;
  for (int i = 0; i < kSessions; ++i) {
    sessions.push_back(std::make_unique<WsClient>(port));
    ASSERT_TRUE(sessions.back()->open()) << i;
  }
  // The peak is reset once all sessions are open, so the cost of the connections themselves stays
  // out of the growth measured below.
  testkit::reset_peak_resident();
  const std::uint64_t before = testkit::peak_resident_bytes();
  // The payload goes out in small pieces, so the test itself holds no message whole; it goes
  // unmasked, its content does not matter.
  const std::string piece(64 * 1024, 'x');
  for (auto& ws : sessions) {
    const std::string head = R"({"type":"data","transferId":"big","payload":{"chunk":")";
    // The frame declares the full 8 MiB but carries only the head. A failed send is no error in
    // this test, as the server may already have closed the session.
    if (!ws->send_frame(0x1, head, kMessage)) continue;
    // `sent` starts at the head's length, and the last piece is cut to fit: with a head of 54
    // bytes, 127 full pieces are followed by one of 65482, which makes 8 MiB exactly.
    for (std::size_t sent = head.size(); sent < kMessage; sent += piece.size())
      if (!ws->raw().send(std::string_view(piece).substr(0, kMessage - sent))) break;
  }
  for (auto& ws : sessions) EXPECT_TRUE(ws->ends_without_text());
  const std::uint64_t growth = testkit::peak_resident_bytes() - before;
  // 64 messages of 8 MiB would be 512 MiB if held; the bound of 32 MiB allows 512 KiB for each
  // session.
  EXPECT_LT(growth, 32u << 20) << growth;
}

}  // namespace
}  // namespace vorda::p2p::test
