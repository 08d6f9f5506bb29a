// Fetching a share through the dispatcher, against a sender of the test's own and the real
// sharing server, on addresses of the test's network namespace.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "server_fixture.h"
#include "share_sender.h"
#include "testkit/case_name.h"

namespace vorda::p2p::test {
namespace {

// The largest answer body a fetch takes in, 4 MiB or 4194304 bytes. The cases below send a body of
// exactly this size and one of a single byte more, so they pin the limit from both sides.
constexpr std::size_t kCap = 4 * 1024 * 1024;
const std::string kAt = "10.77.0.1";

// Builds a whole response whose Content-Length is counted from the body, so the size is declared
// before the first body byte. `extra` is pasted in front of that header as it stands, so each
// header line in it has to end in \r\n. Passing it replaces the default Content-Type, as the
// redirect case does with its Location line.
std::string answer(const std::string& status, const std::string& body,
                   const std::string& extra = "Content-Type: application/json\r\n") {
  return fmt::format("HTTP/1.1 {}\r\n{}Content-Length: {}\r\nConnection: close\r\n\r\n{}", status,
                     extra, body.size(), body);
}

// Sends the body without declaring its size, so a receiver learns how long it is only by counting.
// Pieces hold at most 65536 bytes and carry their length in hex: a body of 4194305 bytes becomes
// 64 pieces headed "10000" and a last one headed "1". An empty body gives just the closing zero
// chunk.
std::string chunked(const std::string& body) {
  std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  for (std::size_t at = 0; at < body.size(); at += 65536) {
    auto piece = body.substr(at, 65536);
    out += fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
  }
  return out + "0\r\n\r\n";
}

// A FetchedShare body of exactly `size` bytes.
std::string share_of_size(std::size_t size) {
  // This frame is 25 bytes long, which is where the 25 subtracted from the cap elsewhere in these
  // tests comes from.
  const std::string frame = R"({"shareId":"s","blob":""})";
  std::string body = frame;
  // Two characters from the end is the spot between the blob's quotes, so the padding becomes the
  // blob and the JSON stays valid. `size` must be at least 25, since the subtraction is unsigned
  // and would wrap below that.
  body.insert(body.size() - 2, std::string(size - frame.size(), 'x'));
  return body;
}

std::string notes(const std::string& text) { return "Could not reach the sender. Tried: " + text; }
std::string note(const std::string& cause) { return notes(kAt + " \u2192 " + cause); }

class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!set_up_fetch_network()) GTEST_SKIP() << "cannot add addresses to this namespace";
  }
  testkit::Reply fetch(const json::Json& addresses, std::uint16_t port,
                       const std::string& key = "k") {
    return app_.call("fetch_p2p_share",
                     json::Json{{"addresses", addresses}, {"port", port}, {"sessionKey", key}});
  }
  testkit::TestApp app_;
};

// One response and what the fetch must make of it. Two values of `text` are special: "{url}" in it
// stands for the sender's URL, whose port is known only at run time, and an empty text with `ok`
// set means that only the size of the blob is checked.
struct SenderCase {
  const char* what;
  std::string response;
  bool ok;
  std::string text;  // the answer, or the error text (a prefix when it ends in '…')
  // Set for the responses that break off before they are complete, where the fetch has to end with
  // an error of its own.
  bool stall = false;
};

class FetchFromSender : public FetchTest, public ::testing::WithParamInterface<SenderCase> {};

TEST_P(FetchFromSender, AnswersTheShareOrTheText) {
  const auto& c = GetParam();
  ShareSender sender(kAt, c.response, c.stall);
  // The expected URL and the fetch are both built from this port, so the test can't go on without
  // one.
  ASSERT_NE(sender.port(), 0);
  std::string expected = c.text;
  const std::string url = fmt::format("http://{}:{}/share", kAt, sender.port());
  // 5 is the length of "{url}". Only the first one is replaced, and no case has more than one.
  if (auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, url);
  auto reply = fetch({kAt}, sender.port());
  // The reply may hold a share of 4 MiB, so failure messages print only its first 300 bytes.
  EXPECT_EQ(reply.ok, c.ok) << reply.text.substr(0, 300);
  if (expected.ends_with("\u2026"))
    EXPECT_TRUE(reply.text.starts_with(expected.substr(0, expected.size() - 3)))
        << reply.text.substr(0, 300);
  else if (c.ok && expected.empty())
    EXPECT_EQ(reply.value["blob"].get<std::string>().size(), kCap - 25);
  else
    EXPECT_EQ(reply.text, expected);

  // One plain GET with the bearer key and nothing asking for a compressed body.
  auto heads = sender.heads();
  // Exactly one request, whatever the response was: a failed answer must not make the fetch ask
  // the same address again.
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_TRUE(heads[0].starts_with("GET /share HTTP/1.1\r\n")) << heads[0];
  EXPECT_NE(heads[0].find("\r\nAuthorization: Bearer k\r\n"), std::string::npos) << heads[0];
  EXPECT_EQ(heads[0].find("ccept-Encoding"), std::string::npos) << heads[0];
}

SenderCase not_utf8(const char* what, const std::string& body) {
  // The status is 200 in each of these cases, so the bytes of the body alone decide the outcome.
  return SenderCase{what, answer("200 OK", body), false, note("Response was not valid UTF-8")};
}

const std::string kHtml = "<!doctype html><html><body>Hello</body></html>";

// The expected texts hold some numbers and wordings worth knowing. "column 15" is the length of
// {"shareId":"a"}, where the missing blob is noticed. "Response too large" names a byte count only
// when Content-Length declared it; the chunked case has none to name. In over_cap_401 the replace
// swaps the six characters "200 OK" after "HTTP/1.1 " for "401 No", yet the note says "401
// Unauthorized": the reason phrase follows from the code, not from the sender's words, just as 599
// becomes "<unknown status code>".
INSTANTIATE_TEST_SUITE_P(
    Responses, FetchFromSender,
    ::testing::Values(
        SenderCase{"extra_keys", answer("200 OK", R"({"blob":"b","x":[1,{"y":2}],"shareId":"s"})"),
                   true, R"({"shareId":"s","blob":"b"})"},
        SenderCase{"array_form", answer("200 OK", R"( ["s","b"] )"), true,
                   R"({"shareId":"s","blob":"b"})"},
        SenderCase{
            "escapes",
            answer("200 OK", R"({"blob":"a\"\\\u0001\u00e9\ud83d\ude00\/","shareId":"s\n"})"), true,
            "{\"shareId\":\"s\\n\",\"blob\":\"a\\\"\\\\\\u0001\u00e9\U0001F600/\"}"},
        SenderCase{"lone_surrogate", answer("200 OK", R"({"shareId":"s","blob":"\ud800"})"), false,
                   "Malformed response from 10.77.0.1: \u2026"},
        SenderCase{"blob_not_text", answer("200 OK", R"({"shareId":"s","blob":5})"), false,
                   "Malformed response from 10.77.0.1: \u2026"},
        SenderCase{"expired_key",
                   answer("401 Unauthorized", R"({"error":"invalid_or_expired_session"})"), false,
                   "The code has expired or was not accepted"},
        SenderCase{"401_without_code", answer("401 Unauthorized", "nope"), false,
                   note("HTTP 401 Unauthorized")},
        SenderCase{"cleared_share", answer("404 Not Found", R"({"error":"no_share_staged"})"),
                   false, "That share is no longer being offered"},
        SenderCase{"404_without_code", answer("404 Not Found", "Not Found"), false,
                   note("HTTP 404 Not Found")},
        SenderCase{"server_error", answer("500 Internal Server Error", ""), false,
                   note("HTTP 500 Internal Server Error")},
        SenderCase{"unknown_status", answer("599 Odd", ""), false,
                   note("HTTP 599 <unknown status code>")},
        SenderCase{"redirect_is_not_followed",
                   answer("302 Found", "", "Location: http://10.77.0.2:1/share\r\n"), false,
                   note("HTTP 302 Found")},
        SenderCase{"html", answer("200 OK", kHtml, "Content-Type: text/html\r\n"), false,
                   "Malformed response from 10.77.0.1: \u2026"},
        SenderCase{"repeated_key", answer("200 OK", R"({"shareId":"a","shareId":"b","blob":""})"),
                   false, "Malformed response from 10.77.0.1: duplicate field `shareId`\u2026"},
        SenderCase{"missing_blob", answer("200 OK", R"({"shareId":"a"})"), false,
                   "Malformed response from 10.77.0.1: missing field `blob` at line 1 column 15"},
        SenderCase{"cap_declared", answer("200 OK", share_of_size(kCap)), true, ""},
        SenderCase{"over_cap_declared", answer("200 OK", share_of_size(kCap + 1)), false,
                   note("Response too large (4194305 bytes)")},
        SenderCase{"cap_chunked", chunked(share_of_size(kCap)), true, ""},
        SenderCase{"over_cap_chunked", chunked(share_of_size(kCap + 1)), false,
                   note("Response too large")},
        // Over the cap on an error status counts as an empty body.
        SenderCase{"over_cap_401",
                   chunked(R"({"error":"invalid_or_expired_session"})" + std::string(kCap, ' '))
                       .replace(9, 6, "401 No"),
                   false, note("HTTP 401 Unauthorized")},
        SenderCase{"raw_utf8",
                   answer("200 OK", "{\"blob\":\"\xc3\xa9\xf0\x9f\x98\x80\",\"shareId\":\"s\"}"),
                   true, "{\"shareId\":\"s\",\"blob\":\"\xc3\xa9\xf0\x9f\x98\x80\"}"},
        // Bytes that are no UTF-8 end in the note wherever they stand, also where the body has a
        // fault that a JSON reader would name first.
        not_utf8("not_utf8_in_a_text", "{\"shareId\":\"\xff\",\"blob\":\"b\"}"),
        not_utf8("not_utf8_overlong", "{\"shareId\":\"s\",\"blob\":\"\xc0\x80\"}"),
        not_utf8("not_utf8_surrogate", "{\"shareId\":\"s\",\"blob\":\"\xed\xa0\x80\"}"),
        not_utf8("not_utf8_past_the_last_code_point",
                 "{\"shareId\":\"s\",\"blob\":\"\xf4\x90\x80\x80\"}"),
        not_utf8("not_utf8_cut_at_the_end", "{\"shareId\":\"s\",\"blob\":\"b\"}\xe2\x82"),
        not_utf8("not_utf8_in_an_unclosed_text", "{\"shareId\":\"s\",\"blob\":\"\xff"),
        not_utf8("not_utf8_beside_a_control_character",
                 "{\"shareId\":\"\x01\xff\",\"blob\":\"b\"}"),
        not_utf8("not_utf8_after_a_byte_order_mark",
                 "\xef\xbb\xbf{\"shareId\":\"\xff\",\"blob\":\"b\"}"),
        not_utf8("not_utf8_in_the_array_form", "[\"s\",\"\x80\"]"),
        // On an error status such a body counts as empty.
        SenderCase{"not_utf8_401",
                   answer("401 Unauthorized", "{\"error\":\"invalid_or_expired_session\xff\"}"),
                   false, note("HTTP 401 Unauthorized")},
        SenderCase{"stalled_body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"shareId\"",
                   false, note("Read failed: error sending request for url ({url})"), true},
        SenderCase{"stalled_head", "HTTP/1.1 200 OK\r\n", false,
                   note("error sending request for url ({url})"), true}),
    [](const auto& info) { return testkit::case_name(info.param.what); });

TEST_F(FetchTest, AddressesAreTriedInOrderAndOnlyLiteralsAreDialled) {
  ShareSender failing(kAt, answer("500 Internal Server Error", ""));
  const auto p = failing.port();
  // The note for an address that was dialled without success. The address stands in it twice, as
  // the label and inside the URL.
  const auto url = [&](const std::string& at) {
    return fmt::format("{} \u2192 error sending request for url (http://{}:{}/share)", at, at, p);
  };
  // Each row is one fetch, and its error tells how far each address got: a URL in the note means
  // it was dialled, "not a peer address" that it is a literal but reserved, and "builder error"
  // that no request could be built. The last row has good addresses but a key with a line break,
  // which can't go into a header, so both addresses fail before dialling.
  struct Case {
    json::Json addresses;
    std::string key;
    std::string error;
  } cases[] = {
      {json::Json::array(), "k", "No address in the pairing data"},
      // Refused (nothing listens there), then the 500: the Part's two-note message.
      {{"10.77.0.2", kAt},
       "k",
       notes(url("10.77.0.2") + "; " + kAt + " \u2192 HTTP 500 Internal Server Error")},
      {{"10.99.0.7"}, "k", notes(url("10.99.0.7"))},
      {{"127.0.0.1", "0.1.2.3", "224.0.0.251", "255.255.255.255"},
       "k",
       notes("127.0.0.1 \u2192 not a peer address; 0.1.2.3 \u2192 not a peer address; "
             "224.0.0.251 \u2192 not a peer address; 255.255.255.255 \u2192 not a peer address")},
      {{"10.77.0.1/x", "::1", "peer.example", "10.77.0.1:1", "u@10.77.0.1", "010.77.0.1"},
       "k",
       notes("10.77.0.1/x \u2192 builder error; ::1 \u2192 builder error; peer.example \u2192 "
             "builder error; 10.77.0.1:1 \u2192 builder error; u@10.77.0.1 \u2192 builder "
             "error; 010.77.0.1 \u2192 builder error")},
      {{kAt, "10.77.0.2"},
       "k\r\nX-Evil: 1",
       notes(kAt + " \u2192 builder error; 10.77.0.2 \u2192 builder error")},
  };
  for (const auto& c : cases) {
    auto reply = fetch(c.addresses, p, c.key);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, c.error) << c.addresses.dump();
  }
  // The bad forms and the reserved destinations were never asked.
  EXPECT_EQ(failing.heads().size(), 1u);
}

// Two addresses fail before the third answers, and the reply is then the plain share with no trace
// of their notes. The key holds a tab, which a header value may contain, so it has to arrive
// unchanged, unlike the line break in the test above.
TEST_F(FetchTest, AnUnreachableFirstAddressIsNotReported) {
  ShareSender sender(kAt, answer("200 OK", R"({"blob":"b","shareId":"s"})"));
  auto reply = fetch({"10.99.0.7", "10.77.0.2", kAt}, sender.port(), "key\twith tab");
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, R"({"shareId":"s","blob":"b"})");
  EXPECT_NE(sender.heads().at(0).find("Bearer key\twith tab"), std::string::npos);
}

// A pairing code is kept with its addresses as given; a fetch from it tries only the first eight,
// so a long list of dead addresses costs no more than eight of them.
TEST_F(FetchTest, APairingCodeWithAThousandAddressesIsTriedOnItsFirstEight) {
  ShareSender sender(kAt, answer("200 OK", R"({"blob":"b","shareId":"s"})"));
  const auto port = sender.port();
  // Refused (nothing listens on the other address) or unreachable (no route): each fails at once.
  const auto dead = [](std::size_t i) {
    return i % 2 ? std::string("10.77.0.2") : fmt::format("10.99.0.{}", i % 250);
  };
  // The error when the first eight entries are dead(0) to dead(7). It serves both failing rows,
  // since a sender in ninth place leaves those eight as they are.
  const auto eight_notes = [&] {
    std::string text;
    for (std::size_t i = 0; i < 8; ++i)
      text += fmt::format("{}{} \u2192 error sending request for url (http://{}:{}/share)",
                          i ? "; " : "", dead(i), dead(i), port);
    return notes(text);
  };
  // Places count from 0, so 7 is the eighth address and 8 the ninth. 1000 is past the last index,
  // 999, and so leaves the sender out of the list.
  struct Case {
    const char* id;
    std::size_t sender_at;  // the sender's place in the list, or past its end
    bool ok;
    std::size_t asked;  // requests the sender received
  } cases[] = {{"all-dead", 1000, false, 0}, {"ninth", 8, false, 0}, {"eighth", 7, true, 1}};
  for (const auto& c : cases) {
    json::Json addresses = json::Json::array();
    // The sender is put in at its place and the dead addresses after it move up by one: with the
    // sender at 7, entry 8 is dead(7).
    for (std::size_t i = 0; i < 1000; ++i)
      addresses.push_back(i == c.sender_at ? kAt : i > c.sender_at ? dead(i - 1) : dead(i));
    ASSERT_EQ(app_.call("add_p2p_peer_from_qr", {{"data",
                                                  {{"deviceId", c.id},
                                                   {"deviceName", "N"},
                                                   {"addresses", addresses},
                                                   {"port", port},
                                                   {"sessionKey", "k"}}}})
                  .text,
              R"({"success":true})");
    // Stays null when the device isn't listed, and the comparison of addresses below then stops
    // the test.
    json::Json peer;
    const auto listed = app_.invoke("get_p2p_discovered_peers");
    for (const auto& p : listed.value["peers"])
      if (p["deviceId"] == c.id) peer = p;
    ASSERT_EQ(peer["addresses"], addresses) << c.id;

    // The sender serves all three rows and its list of heads keeps growing, so a row counts only
    // what it adds.
    const auto before = sender.heads().size();
    auto reply = fetch(peer["addresses"], peer["port"].get<std::uint16_t>(),
                       peer["sessionKey"].get<std::string>());
    EXPECT_EQ(reply.ok, c.ok) << c.id;
    EXPECT_EQ(reply.text, c.ok ? R"({"shareId":"s","blob":"b"})" : eight_notes()) << c.id;
    EXPECT_EQ(sender.heads().size() - before, c.asked) << c.id;
  }
}

// A sender that reads every request and answers none until `count` are waiting: the fetches
// wait on it together.
class HoldingSender {
 public:
  HoldingSender(const std::string& address, std::size_t count, std::string answer)
      : count_(count), answer_(std::move(answer)) {
    // The backlog of 1024 leaves room for all the connections of a burst, as serve() accepts them
    // one at a time. The port stays 0 when listening fails; no thread is started then, which is
    // why the destructor asks whether there is one to join.
    listener_ = listen_on(address, 1024, port_);
    if (port_ == 0) return;
    thread_ = std::thread([this] { serve(); });
  }
  ~HoldingSender() {
    // The order matters: releasing first lets a serve() that waits for it finish, and the list of
    // sockets may be touched here only after the join. Sockets are left in it when serve() gave up
    // early.
    release();
    if (thread_.joinable()) thread_.join();
    for (int fd : waiting_) ::close(fd);
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  // True once `count` requests are waiting, false when they are not there by the deadline.
  bool all_waiting(std::chrono::seconds within) {
    std::unique_lock lock(mutex_);
    // `full_` is never reset, so a call made after the last request came in returns true at once.
    return changed_.wait_for(lock, within, [this] { return full_; });
  }
  // Answers every waiting request.
  void release() {
    std::lock_guard lock(mutex_);
    // The flag outlasts the notification, so a release that comes before serve() starts to wait
    // isn't lost. A second call, as from the destructor after a test's own, changes nothing.
    released_ = true;
    changed_.notify_all();
  }

 private:
  // Runs on the sender's one thread in two steps: gather `count_` connections, then hold them
  // until release() and answer them all.
  void serve() {
    while (waiting_.size() < count_) {
      pollfd p{listener_, POLLIN, 0};
      // Twenty seconds without a new connection end the thread with `full_` still false, so
      // all_waiting() runs into its deadline and reports false.
      if (::poll(&p, 1, 20'000) <= 0) return;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // The whole head is read, so closing after the answer resets nothing unread.
      std::string head;
      char buffer[1024];
      pollfd c{fd, POLLIN, 0};
      // The blank line that ends a head may be split between two reads, so the search covers all
      // that has been gathered and not just the last piece.
      while (head.find("\r\n\r\n") == std::string::npos && ::poll(&c, 1, 5000) > 0) {
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      waiting_.push_back(fd);
    }
    std::unique_lock lock(mutex_);
    // Set under the mutex, so all_waiting() can't miss the change between testing its condition
    // and going to sleep.
    full_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    lock.unlock();
    // MSG_NOSIGNAL turns a send to a client that has already left into an error result, where the
    // process would otherwise get a SIGPIPE.
    for (int fd : waiting_) {
      ::send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      ::close(fd);
    }
    // Without this the destructor would close the same descriptor numbers again, when they may
    // already belong to something else in the process.
    waiting_.clear();
  }

  std::size_t count_;
  std::string answer_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  // Not guarded by the mutex: only the serving thread uses it until the destructor has joined that
  // thread.
  std::vector<int> waiting_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Both are read and written under `mutex_` and announced through `changed_`: `full_` goes from
  // the serving thread to the test, `released_` the other way.
  bool full_ = false, released_ = false;
  std::thread thread_;
};

// Fetches that wait on their peer hold no thread of the blocking pool, and the threads a burst of
// calls started end once idle.
TEST_F(FetchTest, SixHundredWaitingFetchesHoldNoPoolThread) {
  constexpr std::size_t kFetches = 600;
  HoldingSender sender(kAt, kFetches, answer("200 OK", R"({"blob":"b","shareId":"s"})"));
  ASSERT_NE(sender.port(), 0);
  auto& runtime = app_.app().runtime();
  // Taken before the burst, as the baseline the pool has to come back to at the end.
  const auto before = runtime.blocking_threads();
  std::vector<std::future<testkit::Reply>> replies;
  // start() hands back a future, so all 600 fetches can be under way together. Waiting for each
  // reply in turn would never fill the sender, which answers none before the last has arrived.
  for (std::size_t i = 0; i < kFetches; ++i)
    replies.push_back(
        app_.start("fetch_p2p_share",
                   json::Json{{"addresses", {kAt}}, {"port", sender.port()}, {"sessionKey", "k"}}));
  ASSERT_TRUE(sender.all_waiting(std::chrono::seconds(8)));
  // This has meaning only between all_waiting() and release(), while each of the 600 fetches is
  // known to be waiting for its answer.
  EXPECT_EQ(runtime.busy_blocking_threads(), 0u);
  sender.release();
  for (auto& reply : replies) {
    auto r = reply.get();
    ASSERT_EQ(r.text, R"({"shareId":"s","blob":"b"})");
  }
  // Allows the idle time after which a pool thread ends, plus five seconds of slack. The loop
  // looks every 100 ms and stops as soon as the count is back.
  const auto deadline =
      std::chrono::steady_clock::now() + shell::Runtime::kBlockingIdle + std::chrono::seconds(5);
  while (runtime.blocking_threads() > before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Not an equality, as threads counted in the baseline may have gone idle and ended too.
  EXPECT_LE(runtime.blocking_threads(), before);
}

// Staging on the real server, fetched back by a receiver through the dispatcher.
class StagedFetch : public ServerTest {
 protected:
  // The server is started only once the network stands, since GTEST_SKIP leaves this method at
  // once.
  void SetUp() override {
    if (!set_up_fetch_network()) GTEST_SKIP() << "cannot add addresses to this namespace";
    port_ = started_port();
  }
  testkit::Reply fetch(const std::string& key) {
    return app_.call("fetch_p2p_share",
                     json::Json{{"addresses", {kAt}}, {"port", port_}, {"sessionKey", key}});
  }
};

TEST_F(StagedFetch, TheStagedShareIsFetchedUntilItIsClearedOrTheKeyEnds) {
  ASSERT_TRUE(pair("live-key").ok);
  EXPECT_EQ(app_.call("stage_p2p_share", {{"shareId", "first"}, {"blob", "one"}}).text, "null");
  // Staging again replaces the first share. The blob of one space shows that only an empty blob is
  // refused, not a blank one.
  EXPECT_EQ(app_.call("stage_p2p_share", {{"shareId", "second"}, {"blob", " "}}).text, "null");
  EXPECT_TRUE(logged("info [P2P] share staged for local pickup"));
  EXPECT_EQ(fetch("live-key").text, R"({"shareId":"second","blob":" "})");

  for (auto args :
       {json::Json{{"shareId", ""}, {"blob", "x"}}, json::Json{{"shareId", "x"}, {"blob", ""}}})
    EXPECT_EQ(app_.call("stage_p2p_share", args).text, "share_id and blob are required");
  // The refused calls left the staged share as it was.
  EXPECT_EQ(fetch("live-key").text, R"({"shareId":"second","blob":" "})");
  EXPECT_EQ(fetch("other-key").text, "The code has expired or was not accepted");

  EXPECT_EQ(app_.invoke("clear_p2p_share").text, "null");
  // Clearing when nothing is staged succeeds just the same.
  EXPECT_EQ(app_.invoke("clear_p2p_share").text, "null");
  EXPECT_TRUE(logged("info [P2P] staged share cleared"));
  EXPECT_EQ(fetch("live-key").text, "That share is no longer being offered");
}

// Here the real server builds the body, so its frame and the receiver's limit have to agree to the
// byte.
TEST_F(StagedFetch, AShareOfExactlyTheCapCrossesWhole) {
  ASSERT_TRUE(pair("k").ok);
  // The server's body is {"blob":…,"shareId":"s"}: 25 bytes of frame.
  const std::string blob(kCap - 25, 'b');
  ASSERT_TRUE(app_.call("stage_p2p_share", {{"shareId", "s"}, {"blob", blob}}).ok);
  auto reply = fetch("k");
  ASSERT_TRUE(reply.ok) << reply.text.substr(0, 200);
  EXPECT_EQ(reply.value["blob"].get<std::string>(), blob);
  // One more byte makes the body 4194305 bytes. Staging still accepts it; the receiver is the one
  // to refuse, and its note names the size.
  ASSERT_TRUE(app_.call("stage_p2p_share", {{"shareId", "s"}, {"blob", blob + "b"}}).ok);
  EXPECT_EQ(fetch("k").text, note(fmt::format("Response too large ({} bytes)", kCap + 1)));
}

}  // namespace
}  // namespace vorda::p2p::test
