// Fetches against a loopback HTTPS server whose certificate comes from a throwaway CA made here;
// the test-only settings send the allowed host names to it and trust the CA.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "config/capabilities.h"
#include "plugin_harness.h"
#include "shell/plugins/http_plugin.h"

namespace vorda::shell::plugins {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::text_of;

// Runs a shell command with its output thrown away and returns the status from std::system, which
// is 0 when the command succeeded. Callers therefore compare with 0 and nothing else.
int run_tool(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// Owns a temporary folder of keys and certificates and the Python child that serves with them.
// `start()` must have succeeded before `ca()` and `port()` mean anything. There is no destructor
// to clean up, so each start needs its `stop()`.
class TlsServer {
 public:
  void start() {
    // mkdtemp replaces the six X's in place, so it needs a writable string and not a literal.
    std::string pattern = (fs::temp_directory_path() / "vorda-tls-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    const std::string o = PLUGIN_TESTS_OPENSSL, d = dir_.string();
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before openssl reads it. Both host names stand in subjectAltName because clients match a
    // host against that list, and the certificate's CN names only the first.
    std::ofstream(dir_ / "leaf.ext")
        << "subjectAltName=DNS:tiles.cloudfront.net,DNS:other.cloudfront.net\n"
           "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    // `-nodes` leaves the private keys without a pass phrase; otherwise openssl would ask for one
    // and the setup would stall.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    ASSERT_EQ(run_tool(o + " req -x509" + ec + " -keyout " + d + "/ca.key -out " + d +
                       "/ca.pem -days 2 -subj /CN=vorda-test-ca -addext "
                       "basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign"),
              0);
    ASSERT_EQ(run_tool(o + " req" + ec + " -keyout " + d + "/leaf.key -out " + d +
                       "/leaf.csr -subj /CN=tiles.cloudfront.net"),
              0);
    // Signing takes the extensions from leaf.ext and not from the request, which carries none;
    // without `-extfile` the certificate would lack its host names.
    ASSERT_EQ(run_tool(o + " x509 -req -in " + d + "/leaf.csr -CA " + d + "/ca.pem -CAkey " + d +
                       "/ca.key -CAcreateserial -out " + d + "/leaf.pem -days 2 -extfile " + d +
                       "/leaf.ext"),
              0);
    // The child prints its port on standard output, and this pipe brings it back, so the port need
    // not be fixed beforehand.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execl(PLUGIN_TESTS_PYTHON3, PLUGIN_TESTS_PYTHON3, PLUGIN_TESTS_TLS_SERVER,
            (d + "/leaf.pem").c_str(), (d + "/leaf.key").c_str(), nullptr);
      // Reached only when execl failed. `_exit` ends the child without running the exit handlers
      // or flushing the buffers it copied from the test process.
      _exit(127);
    }
    // The parent must drop its copy of the writing end. Otherwise a child that dies without a word
    // would leave fgets waiting forever, where now it sees the end of the pipe and the assertion
    // fails.
    close(out[1]);
    FILE* from = fdopen(out[0], "r");
    char line[32] = {};
    ASSERT_NE(fgets(line, sizeof line, from), nullptr) << "the TLS server did not start";
    fclose(from);
    // atoi gives 0 for a line that is no number, which the next check catches.
    port_ = std::atoi(line);
    ASSERT_GT(port_, 0);
  }
  // The test on `pid_` is essential: it is -1 until the fork, and kill with -1 signals every
  // process the user may signal. waitpid then reaps the child, so no zombie is left.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code e;
    fs::remove_all(dir_, e);
  }
  fs::path ca() const { return dir_ / "ca.pem"; }
  int port() const { return port_; }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Shares one server among all tests of the suite, as making its certificates and starting it is
// slow work, but gives each test its own runtime, resource table and operations.
class FetchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TlsServer;
    server_->start();
    auto to = [](const char* host) {
      return std::string(host) + ":443:127.0.0.1:" + std::to_string(server_->port());
    };
    // Set only after `start()`, since the CA path and the port are not known earlier. setenv
    // copies its strings, so the temporaries may end with the statement.
    setenv("VORDA_TEST_CA_FILE", server_->ca().c_str(), 1);
    setenv("VORDA_TEST_CONNECT_TO",
           (to("tiles.cloudfront.net") + "," + to("other.cloudfront.net")).c_str(), 1);
  }
  static void TearDownTestSuite() {
    // Clears the settings so that later suites in the same process are not sent to a server that
    // is gone.
    unsetenv("VORDA_TEST_CA_FILE");
    unsetenv("VORDA_TEST_CONNECT_TO");
    server_->stop();
    delete server_;
  }
  void SetUp() override {
    if (HasFatalFailure()) GTEST_SKIP();
    // Uses the application's configured scope and not one made for the test, so a change to the
    // allowed addresses shows up here.
    scope.set(UrlScope(config::http_url_scope()));
    ops = http_operations(scope, runtime, resources);
  }

  testing::Answer run(const std::string& op, Json args, PageId page = 1) {
    return testing::call(ops, op, std::move(args), page);
  }
  // The fetch's resource id.
  Json fetch(Json args) {
    // The answer is the number as decimal text. It is wrapped as an argument object, ready to pass
    // to the later operations. Nothing is requested yet: refusals of redirects, for example,
    // appear at `fetch_send`.
    auto a = run("fetch", std::move(args));
    EXPECT_TRUE(a.ok) << a.text;
    return {{"rid", a.ok ? std::stoul(a.text) : 0}};
  }
  // The whole body, read a piece at a time.
  std::string body(const Json& rid, std::size_t* largest_piece = nullptr) {
    std::string out;
    for (;;) {
      auto piece = run("fetch_read_body", rid);
      EXPECT_TRUE(piece.ok && piece.raw) << piece.text;
      // An empty piece marks the end of the body. A failed read also ends the loop, so a broken
      // fetch cannot keep it running.
      if (!piece.ok || piece.bytes.empty()) return out;
      if (largest_piece) *largest_piece = std::max(*largest_piece, piece.bytes.size());
      out += text_of(piece.bytes);
    }
  }

  static inline TlsServer* server_ = nullptr;
  Runtime runtime{1, 16};
  ResourceTable resources;
  SetOnce<UrlScope> scope;
  PluginOperations ops;
};

const std::string kBase = "https://tiles.cloudfront.net";

TEST_F(FetchTest, AnAllowedFetchAnswersItsHeadThenItsBody) {
  auto rid = fetch({{"url", kBase + "/hello"}});
  auto head = run("fetch_send", rid);
  ASSERT_TRUE(head.ok) << head.text;
  auto h = Json::parse(head.text);
  EXPECT_EQ(h["status"], 200);
  EXPECT_EQ(h["statusText"], "OK");
  EXPECT_EQ(h["url"], kBase + "/hello");
  EXPECT_NE(std::find(h["headers"].begin(), h["headers"].end(), Json::array({"x-answer", "yes"})),
            h["headers"].end());
  EXPECT_EQ(body(rid), "hello");
  // Reading the body to its end does not forget the fetch: a second send is refused as already
  // sent, while for page 2 the same number is simply unknown.
  EXPECT_EQ(run("fetch_send", rid).text, "the request has already been sent");
  EXPECT_EQ(run("fetch_send", rid, 2).text, "unknown resource id " + rid["rid"].dump());
}

TEST_F(FetchTest, ALargeBodyArrivesWholeThroughTheBoundedQueue) {
  // 24 << 20 is 25,165,824 bytes, 24 MiB.
  constexpr std::size_t kSize = 24u << 20;
  auto rid = fetch({{"url", kBase + "/big?n=" + std::to_string(kSize)}});
  ASSERT_TRUE(run("fetch_send", rid).ok);
  // Let the transfer run ahead of the reader: it pauses at the queue's bound, and the first read
  // takes a whole piece of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::size_t largest = 0;
  auto all = body(rid, &largest);
  EXPECT_EQ(all.size(), kSize);
  EXPECT_EQ(all.find_first_not_of('x'), std::string::npos);
  // Proves both sides of the piece rule: no read gave more than the limit, and at least one was
  // filled up to it.
  EXPECT_EQ(largest, Fetch::kPieceBytes);
  EXPECT_EQ(runtime.transfers().active(), 0u);
}

TEST_F(FetchTest, RedirectsAreCheckedHopByHopAndCredentialsStayWithTheirHost) {
  const Json credentials = Json::array(
      {Json::array({"Authorization", "Bearer secret"}), Json::array({"Cookie", "a=1"})});
  // A relative target stays on the same host, so the credentials go along. The /echo page answers
  // with what it received, as JSON, so the body shows what was really sent.
  auto same_host = fetch({{"url", kBase + "/redirect?to=/echo"}, {"headers", credentials}});
  ASSERT_TRUE(run("fetch_send", same_host).ok);
  EXPECT_EQ(Json::parse(body(same_host))["authorization"], "Bearer secret");

  // This host is also within the scope, so the redirect is followed, but Authorization and Cookie
  // must not travel to it.
  auto other_host = fetch({{"url", kBase + "/redirect?to=https://other.cloudfront.net/echo"},
                           {"headers", credentials}});
  auto head = run("fetch_send", other_host);
  ASSERT_TRUE(head.ok) << head.text;
  EXPECT_EQ(Json::parse(head.text)["url"], "https://other.cloudfront.net/echo");
  auto seen = Json::parse(body(other_host));
  EXPECT_TRUE(seen["authorization"].is_null());
  EXPECT_TRUE(seen["cookie"].is_null());

  // Three ways to leave the scope from an allowed start: another host, plain http on the allowed
  // host, and another port on it. The error names the target of the redirect, not the address
  // first asked for.
  for (std::string out : {"https://evil.example.org/x", "http://tiles.cloudfront.net/x",
                          "https://tiles.cloudfront.net:8443/x"}) {
    auto rid = fetch({{"url", kBase + "/redirect?to=" + out}});
    EXPECT_EQ(run("fetch_send", rid).text, "url not allowed on the configured scope: " + out);
  }
}

TEST_F(FetchTest, RedirectsChangeTheMethodAsBrowsersDoAndAreBounded) {
  // After 303 and 302 a POST becomes a GET and loses its body; 307 and 308 repeat the method and
  // the body unchanged.
  struct Case {
    int code;
    std::string method;
  } cases[] = {{303, "GET"}, {302, "GET"}, {307, "POST"}, {308, "POST"}};
  for (const auto& c : cases) {
    auto rid = fetch({{"url", kBase + "/redirect?code=" + std::to_string(c.code) + "&to=/echo"},
                      {"method", "POST"},
                      {"body", "payload"}});
    ASSERT_TRUE(run("fetch_send", rid).ok);
    auto seen = Json::parse(body(rid));
    EXPECT_EQ(seen["method"], c.method) << c.code;
    EXPECT_EQ(seen["body"], c.method == "POST" ? "payload" : "") << c.code;
  }
  // With a limit of 0 the redirect itself is the answer, status 302, and not an error.
  auto manual = fetch({{"url", kBase + "/redirect?to=/echo"}, {"maxRedirections", 0}});
  EXPECT_EQ(Json::parse(run("fetch_send", manual).text)["status"], 302);
  // %3F and %3D decode to "?" and "=", so the first target is again a redirect, to /echo. That
  // makes two hops against a limit of 1, and the second one fails the send.
  auto loop =
      fetch({{"url", kBase + "/redirect?to=/redirect%3Fto%3D/echo"}, {"maxRedirections", 1}});
  EXPECT_EQ(run("fetch_send", loop).text, "too many redirects (more than 1)");
}

TEST_F(FetchTest, CancelEndsAStalledBodyAndForgetsTheFetch) {
  auto rid = fetch({{"url", kBase + "/stall"}});
  ASSERT_TRUE(run("fetch_send", rid).ok);
  auto started = std::chrono::steady_clock::now();
  // The read has to wait on a thread of its own, because the server sends no end and this thread
  // must be free to cancel. The pause that follows gives the read time to be waiting when the
  // cancel comes.
  auto reading = std::async(std::launch::async, [&] { return run("fetch_read_body", rid); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(run("fetch_cancel", rid).text, "null");
  auto read = reading.get();
  EXPECT_EQ(read.text, "the request was cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(run("fetch_read_body", rid).text, "unknown resource id " + rid["rid"].dump());
  EXPECT_EQ(run("fetch_cancel_body", rid).text, "unknown resource id " + rid["rid"].dump());
  // The transfer is gone with it.
  for (int i = 0; i < 100 && runtime.transfers().active() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The transfer may wind down a little after the cancel has answered, so the loop above polls for
  // up to 100 times 20 ms, 2 seconds, before this check.
  EXPECT_EQ(runtime.transfers().active(), 0u);
}

// A head the client will not take fails the send with its reason, and waiting sends hold no
// thread of the pool.
TEST_F(FetchTest, AHeadTooLargeIsTheRejectionOfTheSend) {
  std::vector<std::future<testing::Answer>> sends;
  for (int i = 0; i < 20; ++i) {
    auto rid = fetch({{"url", kBase + "/long-head"}});
    // `rid` is captured by copy because the loop's variable is gone before the thread may have
    // used it. Each send gets a thread of its own, so the twenty can wait side by side.
    sends.push_back(std::async(std::launch::async, [this, rid] { return run("fetch_send", rid); }));
  }
  for (auto& send : sends) {
    auto head = send.get();
    EXPECT_FALSE(head.ok);
    EXPECT_NE(head.text.find("header"), std::string::npos) << head.text;
  }
  EXPECT_EQ(runtime.busy_blocking_threads(), 0u);
}

}  // namespace
}  // namespace vorda::shell::plugins
