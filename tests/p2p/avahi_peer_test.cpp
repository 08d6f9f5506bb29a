// Discovery on real avahi-daemons: this process is peer A of tests/p2p/two_peers.sh, and the
// avahi tools speak for an independent peer B in the other namespace.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <thread>

#include "p2p/mdns_responder.h"
#include "p2p/p2p_state.h"
#include "testkit/memory.h"
#include "testkit/sanitizers.h"
#include "testkit/scoped_env.h"
#include "testkit/test_app.h"

namespace vorda::p2p::test {
namespace {

using namespace std::chrono_literals;
using json::Json;

constexpr bool kFreedMemoryIsKept = testkit::kSanitizedAllocator;

std::string peer_b() {
  const char* pid = std::getenv("P2P_PEER_B");
  return pid ? pid : "";
}

// A command in peer B's namespaces, run in the background until stopped.
class InPeerB {
 public:
  explicit InPeerB(std::vector<std::string> command) {
    std::vector<std::string> args = {"nsenter", "-t", peer_b(), "-n", "-m"};
    args.insert(args.end(), command.begin(), command.end());
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
  }
  ~InPeerB() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);  // avahi-publish withdraws its service on the way out
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// The output of a command in peer B, bounded by `timeout` seconds.
std::string output_in_peer_b(const std::string& command) {
  std::string out;
  const std::string line = "nsenter -t " + peer_b() + " -n -m " + command;
  if (FILE* p = popen(line.c_str(), "r")) {
    char buffer[4096];
    while (auto n = fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

class AvahiPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (peer_b().empty()) GTEST_SKIP() << "runs under tests/p2p/two_peers.sh";
  }
  void TearDown() override { app_.invoke("stop_p2p_discovery"); }
  void identify(const std::string& id, std::uint16_t port) {
    auto record = app_.app().states().get<P2PState>()->record->acquire_blocking();
    record->device_id = id;
    record->device_name = "Desk";
    record->family_group_id = "fam";
    record->server_port = port;
  }
  std::optional<Json> listed(const std::string& id) {
    const auto reply = app_.invoke("get_p2p_discovered_peers");
    for (const auto& peer : reply.value["peers"])
      if (peer["deviceId"] == id) return peer;
    return std::nullopt;
  }
  bool wait_listed(const std::string& id, std::chrono::seconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(200ms))
      if (listed(id)) return true;
    return false;
  }
  testkit::TestApp app_;
};

TEST_F(AvahiPeer, AnIndependentPeerIsListedKeptFreshAndLost) {
  identify("dev-a", 4100);
  ASSERT_EQ(app_.invoke("start_p2p_discovery", R"({"options":{}})").text, "null");
  InPeerB publish({"avahi-publish", "-s", "vadarurer-indep-1", "_vadarurer._tcp", "4200",
                   "deviceId=indep-1", "deviceName=Indie", "deviceType=phone", "familyGroupId=F",
                   "publicKey=PK"});
  ASSERT_TRUE(wait_listed("indep-1", 30s));
  auto peer = *listed("indep-1");
  // A time of this minute, in milliseconds since the epoch.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  EXPECT_NEAR(peer["lastSeen"].get<double>(), static_cast<double>(now.count()), 60000.0);
  peer.erase("lastSeen");
  EXPECT_EQ(peer, Json::parse(R"({"deviceId":"indep-1","deviceName":"Indie",
      "ipAddress":"10.78.0.2","addresses":["10.78.0.2"],"port":4200,"familyGroupId":"F",
      "publicKey":"PK","deviceType":"phone"})"));

  // Past the 30 s of freshness the live peer is still listed.
  std::this_thread::sleep_for(35s);
  EXPECT_TRUE(listed("indep-1"));

  publish.stop();
  EXPECT_TRUE(app_.wait_for_events(
      [](const auto& events) {
        for (const auto& e : events)
          if (e.name == "p2p:peer-lost" && e.payload == R"({"deviceId":"indep-1"})") return true;
        return false;
      },
      30s));
  EXPECT_FALSE(listed("indep-1"));
}

TEST_F(AvahiPeer, OurAdvertisementResolvesInThePeersBrowser) {
  identify("dev-abcdefgh-long", 4100);
  ASSERT_EQ(app_.invoke("start_p2p_discovery", R"({"options":{}})").text, "null");
  std::string line;
  for (int attempt = 0; attempt < 10 && line.empty(); ++attempt) {
    auto out = output_in_peer_b("timeout 10 avahi-browse -r -t -p _vadarurer._tcp");
    for (std::size_t at = 0; at < out.size();) {
      auto end = out.find('\n', at);
      auto l = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (l.starts_with("=;") && l.find("vadarurer-dev-abcd") != std::string::npos) line = l;
      at = end == std::string::npos ? out.size() : end + 1;
    }
  }
  ASSERT_FALSE(line.empty());
  // Target host, address, port and the whole identity.
  EXPECT_NE(line.find(";peer-a.local;10.78.0.1;4100;"), std::string::npos) << line;
  for (const char* property : {"\"deviceId=dev-abcdefgh-long\"", "\"deviceName=Desk\"",
                               "\"deviceType=desktop\"", "\"familyGroupId=fam\""})
    EXPECT_NE(line.find(property), std::string::npos) << line;
}

// Two hundred devices announced at once: every one resolves although the daemon times out on
// resolutions under such a burst, each is listed once, and each is lost when it withdraws.
TEST_F(AvahiPeer, ABurstOfPeersIsListedOnceEachAndLostOnWithdrawal) {
  constexpr int kPeers = 200;
  identify("dev-a", 4100);
  ASSERT_EQ(app_.invoke("start_p2p_discovery", R"({"options":{}})").text, "null");
  const auto begun = std::chrono::steady_clock::now();
  InPeerB publish({AVAHI_PUBLISH_MANY, std::to_string(kPeers), "4300"});
  const auto burst_ids = [&] {
    std::multiset<std::string> ids;
    const auto reply = app_.invoke("get_p2p_discovered_peers");
    for (const auto& peer : reply.value["peers"])
      if (peer["deviceId"].get<std::string>().starts_with("burst-")) ids.insert(peer["deviceId"]);
    return ids;
  };
  std::multiset<std::string> all;
  for (int i = 0; i < kPeers; ++i) all.insert("burst-" + std::to_string(i));
  std::multiset<std::string> seen;
  for (auto end = begun + 90s; std::chrono::steady_clock::now() < end && seen != all;
       std::this_thread::sleep_for(100ms))
    seen = burst_ids();
  ASSERT_EQ(seen, all) << seen.size() << " of " << kPeers << " listed";
  std::printf("all %d listed after %.1f s\n", kPeers,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());

  publish.stop();
  const auto lost = [&](const std::vector<shell::DeliveredEvent>& events) {
    std::set<std::string> ids;
    for (const auto& e : events)
      if (e.name == "p2p:peer-lost") ids.insert(Json::parse(e.payload)["deviceId"]);
    return std::all_of(all.begin(), all.end(), [&](const auto& id) { return ids.contains(id); });
  };
  EXPECT_TRUE(app_.wait_for_events(lost, 60s));
  EXPECT_TRUE(burst_ids().empty());
}

// A host of B's link announces ten thousand services at once, far more than the responder
// follows: the program's memory grows by little, it lists no more peers than it follows, and a
// peer listed before the flood stays listed.
TEST_F(AvahiPeer, AFloodOfServicesLeavesMemoryBoundedAndTheRealPeerListed) {
  identify("dev-a", 4100);
  ASSERT_EQ(app_.invoke("start_p2p_discovery", R"({"options":{}})").text, "null");
  InPeerB publish({"avahi-publish", "-s", "vadarurer-indep-2", "_vadarurer._tcp", "4200",
                   "deviceId=indep-2", "deviceName=Indie"});
  ASSERT_TRUE(wait_listed("indep-2", 30s));
  // Flood peers listed now, and whether the real peer is among them.
  const auto sample = [&] {
    std::pair<std::size_t, bool> out{0, false};
    const auto reply = app_.invoke("get_p2p_discovered_peers");
    for (const auto& peer : reply.value["peers"]) {
      const auto id = peer["deviceId"].get<std::string>();
      out.first += id.starts_with("flood-");
      out.second = out.second || id == "indep-2";
    }
    return out;
  };
  testkit::reset_peak_resident();
  const std::uint64_t before = testkit::peak_resident_bytes();
  const auto begun = std::chrono::steady_clock::now();
  const std::string sent = output_in_peer_b(std::string(MDNS_FLOOD) + " 10000 10.78.0.2 10.78.0.9");
  ASSERT_NE(sent.find("announced 10000"), std::string::npos) << sent;
  // The flood fills what the program follows beside its own service and the real peer; then a
  // refresh round goes by. The real peer is listed all the while.
  const std::size_t full = kMaxHeldServices - 2;
  std::size_t most = 0, polls = 0, real_missing = 0;
  std::optional<std::chrono::steady_clock::time_point> filled;
  for (auto end = begun + 120s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(300ms)) {
    const auto [flood, real] = sample();
    most = std::max(most, flood);
    ++polls;
    real_missing += !real;
    if (flood >= full && !filled) {
      filled = std::chrono::steady_clock::now();
      end = *filled + 6s;
    }
  }
  const std::uint64_t growth = testkit::peak_resident_bytes() - before;
  std::printf(
      "at most %zu flood peers listed, the program full after %.1f s; resident size %.1f MiB "
      "before, peak %.1f MiB (+%.1f MiB)\n",
      most, std::chrono::duration<double>(filled.value_or(begun) - begun).count(),
      before / 1048576.0, (before + growth) / 1048576.0, growth / 1048576.0);
  EXPECT_GE(most, full);
  EXPECT_LT(most, kMaxHeldServices);
  EXPECT_EQ(real_missing, 0u) << "of " << polls << " looks";
  // Under a sanitizer, whose allocator keeps what is freed for a while, the resident size says
  // nothing of what the program holds.
  if (!kFreedMemoryIsKept) {
    EXPECT_LT(growth, 32u << 20);
  }
}

// Each in its own process (ctest entries p2p_avahi.no_daemon.*): the bus library keeps the first
// system bus address it was given.
class NoDaemon : public ::testing::Test {
 protected:
  // Discovery fails in bounded time with `error`, and codes still work.
  void expect_start_fails(const std::string& bus, const std::string& error) {
    testkit::ScopedEnv address("DBUS_SYSTEM_BUS_ADDRESS", bus);
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(app_.invoke("start_p2p_discovery", R"({"options":{}})").text, error);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 20s);
    EXPECT_EQ(
        app_.call(
                "add_p2p_peer_from_qr",
                {{"data",
                  {{"deviceId", "coded"}, {"deviceName", "C"}, {"port", 1}, {"sessionKey", "k"}}}})
            .text,
        R"({"success":true})");
    const auto reply = app_.invoke("get_p2p_discovered_peers");
    EXPECT_EQ(reply.value["peers"].size(), 1u);
  }
  testkit::TempDir dir_;
  testkit::TestApp app_;
};

TEST_F(NoDaemon, NoBusAnswersThatTheDaemonIsNotRunning) {
  expect_start_fails("unix:path=" + (dir_.path() / "none.sock").string(),
                     "mDNS init failed: Daemon not running");
}

// A bus that takes the connection and never answers.
TEST_F(NoDaemon, ASilentBusTimesOut) {
  const auto silent = dir_.path() / "silent.sock";
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  std::snprintf(at.sun_path, sizeof at.sun_path, "%s", silent.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  expect_start_fails("unix:path=" + silent.string(), "mDNS init failed: timed out");
  close(listener);
}

}  // namespace
}  // namespace vorda::p2p::test
