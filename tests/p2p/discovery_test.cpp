// Discovery over the responder in memory: what is advertised, which sightings are recorded and
// forgotten, freshness, and peers added from a code.

#include <gtest/gtest.h>

#include "p2p/discovered_peers.h"
#include "p2p/mdns_memory.h"
#include "p2p/session_keys.h"
#include "testkit/log_capture.h"
#include "testkit/test_app.h"

namespace vorda::p2p::test {
namespace {

using json::Json;
using Properties = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Builds the event for a resolved service. The full name gets the service type suffix here and in
// withdrawal(), so passing both the same short name makes them refer to the same service. The kind
// keeps its default, which the queue test below reads back as Resolved.
BrowseEvent sighting(const std::string& name, Properties properties,
                     std::vector<std::string> addresses = {"10.0.0.5", "fe80::1"},
                     std::uint16_t port = 4100) {
  BrowseEvent e;
  e.full_name = name + "._vadarurer._tcp.local.";
  e.properties = std::move(properties);
  e.addresses = std::move(addresses);
  e.port = port;
  return e;
}

// A withdrawal carries only a kind and a full name, no device id, so the device it concerns has to
// be found through the name its sighting was recorded under.
BrowseEvent withdrawal(const std::string& name) {
  BrowseEvent e;
  e.kind = BrowseEvent::Kind::Removed;
  e.full_name = name + "._vadarurer._tcp.local.";
  return e;
}

// Runs the discovery commands against an in-memory responder. Member order matters: state_ is
// taken from app_, so app_ must be declared before it, and mdns_ comes first so that it outlives
// the app whose state holds its maker.
class Discovery : public ::testing::Test {
 protected:
  Discovery() : state_(app_.app().states().get<P2PState>()) {
    state_->make_responder = mdns_.maker();
  }
  // The body runs before any member is destroyed, so discovery is stopped while the app and the
  // in-memory responder still exist.
  ~Discovery() override { app_.invoke("stop_p2p_discovery"); }

  // Also remembers a family that the marker peers of deliver() can carry past the filter. With
  // {"familyGroupId":"Fam"} the markers say Fam; under any other family they would be dropped like
  // other strangers and deliver() would fail waiting for them.
  testkit::Reply start(const std::string& options = "{}") {
    // A missing key yields a null Json, so an absent filter and an explicit null both take the
    // "fam" fallback on the next line.
    auto filter = Json::parse(options).value("familyGroupId", Json());
    marker_family_ = filter.is_string() ? filter.get<std::string>() : "fam";
    return app_.invoke("start_p2p_discovery", R"({"options":)" + options + "}");
  }
  // Delivers the events and then a marker peer; once the marker is announced, every event
  // before it has been handled.
  void deliver(std::vector<BrowseEvent> events) {
    // Each call takes a new number, so the event of an earlier marker cannot end this wait too
    // soon.
    const std::string marker = "marker-" + std::to_string(++markers_);
    for (auto& e : events) mdns_.deliver(std::move(e));
    mdns_.deliver(sighting(marker, {{"deviceId", marker}, {"familyGroupId", marker_family_}}));
    // The id is searched with its quotes, so marker-1 is not found inside marker-10. ASSERT_TRUE
    // returns from the enclosing function on failure, which is why deliver() returns void; it ends
    // deliver() and not the test that called it.
    ASSERT_TRUE(app_.wait_for_events([&](const auto& events) {
      for (const auto& e : events)
        if (e.payload.find("\"" + marker + "\"") != std::string::npos) return true;
      return false;
    })) << marker;
  }
  // Listed peers by id, markers left out.
  std::map<std::string, Json> listed() {
    std::map<std::string, Json> out;
    const auto reply = app_.invoke("get_p2p_discovered_peers");
    for (const auto& peer : reply.value["peers"]) {
      auto id = peer["deviceId"].get<std::string>();
      if (!id.starts_with("marker-")) out[id] = peer;
    }
    return out;
  }
  // Ids come in the order the losses were announced, and those from earlier in the test are
  // included, so tests compare against the whole list so far.
  std::vector<std::string> lost() {
    std::vector<std::string> ids;
    for (const auto& e : app_.events_named("p2p:peer-lost")) ids.push_back(e["deviceId"]);
    return ids;
  }

  MemoryMdns mdns_;
  testkit::TestApp app_;
  std::shared_ptr<P2PState> state_;
  int markers_ = 0;
  std::string marker_family_ = "fam";
};

TEST_F(Discovery, TheAdvertisementCarriesTheServersIdentity) {
  // This start happens before the record has any identity and produces registered[0]; the start
  // after the record is filled in produces registered[1].
  ASSERT_EQ(start().text, "null");
  {
    // The inner scope releases the record before the next start, which needs it to build the
    // advertisement.
    auto record = state_->record->acquire_blocking();
    // Seven ASCII letters are followed by a two-byte character in bytes 8 and 9. A short id cut at
    // eight bytes would split it, so the expected instance name ends after the seventh letter.
    record->device_id = "abcdefg\xc3\xa9xyz";
    record->device_name = "Desk";
    // Set but empty differs from never set: the empty value is still advertised as a familyGroupId
    // property, while the unset one in the first registration leaves the property out.
    record->family_group_id = "";
    record->server_port = 4100;
  }
  ASSERT_EQ(start().text, "null");
  ASSERT_EQ(mdns_.registered.size(), 2u);
  // Before any server: port 0, empty identity, no family property.
  const auto& before = mdns_.registered[0];
  EXPECT_EQ(before.instance, "vadarurer-");
  EXPECT_EQ(before.host, "vadarurer-.local.");
  EXPECT_EQ(before.port, 0);
  EXPECT_EQ(before.properties,
            (std::vector<std::pair<std::string, std::string>>{
                {"deviceId", ""}, {"deviceName", ""}, {"deviceType", "desktop"}}));
  // The short id stops before a character it would split.
  const auto& after = mdns_.registered[1];
  EXPECT_EQ(after.type, "_vadarurer._tcp.local.");
  EXPECT_EQ(after.instance, "vadarurer-abcdefg");
  EXPECT_EQ(after.port, 4100);
  EXPECT_EQ(after.properties.back(), (std::pair<std::string, std::string>{"familyGroupId", ""}));
  // A second start leaves one responder.
  EXPECT_EQ(mdns_.running, 1);
}

TEST_F(Discovery, FailedStartsLeaveNoDiscovery) {
  // One case for each stage of starting: creating the responder, registering the service and
  // browsing. Each stage puts its own prefix before the responder's error text.
  struct Case {
    std::optional<std::string>* fail;
    std::string text;
  } cases[] = {{&mdns_.fail_create, "mDNS init failed: Daemon not running"},
               {&mdns_.fail_register, "Service registration failed: Daemon not running"},
               {&mdns_.fail_browse, "mDNS browse failed: Daemon not running"}};
  // Starting successfully first means the first failing case also shows that a restart which fails
  // leaves the earlier discovery stopped, not still running.
  ASSERT_EQ(start().text, "null");
  for (auto& c : cases) {
    *c.fail = "Daemon not running";
    EXPECT_EQ(start().text, c.text);
    // Cleared before the next case, since a creation failure left in place would come first and
    // hide the registration and browse failures.
    c.fail->reset();
    EXPECT_EQ(mdns_.running, 0);
    auto record = state_->record->acquire_blocking();
    EXPECT_FALSE(record->mdns_daemon);
    EXPECT_FALSE(record->discovery_task);
  }
  {
    auto record = state_->record->acquire_blocking();
    // A DNS TXT string has a one-byte length and holds at most 255 bytes. "deviceName=" and 300
    // letters make 311, so the service description cannot be built and the start fails before
    // anything is advertised.
    record->device_name = std::string(300, 'n');
  }
  EXPECT_TRUE(start().text.starts_with("Service info creation failed: ")) << start().text;
}

// One row of the rule table: the options given to start, the properties of a single sighting, and
// whether it should be recorded. The what field becomes part of the test name, so it may hold only
// letters, digits and underscores.
struct RuleCase {
  const char* what;
  std::string options;
  Properties properties;
  bool recorded;
};

class BrowseRules : public Discovery, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(BrowseRules, DecideWhatIsRecorded) {
  const auto& c = GetParam();
  {
    auto record = state_->record->acquire_blocking();
    record->device_id = "own-device";
  }
  ASSERT_EQ(start(c.options).text, "null");
  deliver({sighting("vadarurer-peer", c.properties)});
  auto peers = listed();
  // listed() leaves the marker out, so the count is 1 or 0. The event count below includes the
  // marker's own event, hence 2 or 1.
  EXPECT_EQ(peers.size(), c.recorded ? 1u : 0u);
  // Dropped sightings leave no trace: no event either.
  EXPECT_EQ(app_.events_named("p2p:peer-discovered").size(), c.recorded ? 2u : 1u);
}

const Properties kPeer = {{"deviceId", "peer-1"}, {"familyGroupId", "Fam"}};

// The rows fix these rules: ids and families compare with case, so OWN-device is a different
// device from own-device; a missing, empty or valueless device id is dropped; and once a family
// filter is a string, a peer with an empty or absent family is dropped too. A null filter lets
// every family through.
INSTANTIATE_TEST_SUITE_P(
    Sightings, BrowseRules,
    ::testing::Values(
        RuleCase{"any_peer", "{}", kPeer, true},
        RuleCase{"own_id", "{}", {{"deviceId", "own-device"}}, false},
        RuleCase{"own_id_in_other_case", "{}", {{"deviceId", "OWN-device"}}, true},
        RuleCase{"no_device_id", "{}", {{"deviceName", "x"}}, false},
        RuleCase{"empty_device_id", "{}", {{"deviceId", ""}}, false},
        RuleCase{"key_without_value", "{}", {{"deviceId", std::nullopt}}, false},
        RuleCase{"family_match", R"({"familyGroupId":"Fam"})", kPeer, true},
        RuleCase{"family_other_case", R"({"familyGroupId":"fam"})", kPeer, false},
        RuleCase{"family_empty_value",
                 R"({"familyGroupId":"Fam"})",
                 {{"deviceId", "peer-1"}, {"familyGroupId", ""}},
                 false},
        RuleCase{"family_missing", R"({"familyGroupId":"Fam"})", {{"deviceId", "peer-1"}}, false},
        RuleCase{"family_filter_null", R"({"familyGroupId":null})", kPeer, true}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Discovery, PropertiesAreReadWithTheirDefaults) {
  ASSERT_EQ(start().text, "null");
  // Peer a shows that property keys ignore case and that the first of two equal keys wins, so its
  // id is "a" and not "ignored". Its empty name is kept as empty, while its absent type falls back
  // to desktop. Peer b has no addresses and a family that is not valid UTF-8.
  deliver(
      {sighting(
           "vadarurer-a",
           {{"DEVICEID", "a"}, {"deviceid", "ignored"}, {"deviceName", ""}, {"publicKey", "pk"}}),
       sighting("vadarurer-b",
                {{"deviceId", "b"},
                 {"deviceType", "phone"},
                 {"deviceName", "Ann\n\"x\""},
                 {"familyGroupId", "\xff"}},
                {})});
  auto peers = listed();
  ASSERT_EQ(peers.size(), 2u);
  // The answer lists the keys in field order.
  EXPECT_NE(app_.invoke("get_p2p_discovered_peers")
                .text.find(R"({"deviceId":"a","deviceName":"","ipAddress":"10.0.0.5",)"
                           R"("addresses":["10.0.0.5","fe80::1"],"port":4100,"familyGroupId":)"
                           R"(null,"publicKey":"pk","deviceType":"desktop","lastSeen":)"),
            std::string::npos);
  EXPECT_EQ(peers["b"]["deviceName"], "Ann\n\"x\"");
  EXPECT_EQ(peers["b"]["deviceType"], "phone");
  EXPECT_EQ(peers["b"]["ipAddress"], "");
  EXPECT_EQ(peers["b"]["familyGroupId"], nullptr);  // not UTF-8: read as empty
  // Events carry the record with keys in byte order and no sessionKey.
  auto raw = app_.raw_events_named("p2p:peer-discovered");
  ASSERT_GE(raw.size(), 1u);
  // The raw payload is compared because key order is part of the check: "addresses" sorts before
  // "deviceId", unlike in the command's answer.
  EXPECT_TRUE(raw[0].starts_with(R"({"peer":{"addresses":["10.0.0.5","fe80::1"],"deviceId":"a",)"))
      << raw[0];
  EXPECT_EQ(raw[0].find("sessionKey"), std::string::npos);
}

TEST_F(Discovery, AWithdrawalForgetsTheDeviceRecordedUnderThatName) {
  ASSERT_EQ(start().text, "null");
  ASSERT_EQ(app_.call("add_p2p_peer_from_qr", {{"data",
                                                {{"deviceId", "coded-12345"},
                                                 {"deviceName", "Code"},
                                                 {"port", 1},
                                                 {"sessionKey", "key"},
                                                 {"addresses", {"10.0.0.9"}}}}})
                .text,
            R"({"success":true})");
  // The first two names differ only by the " (2)" that mDNS responders add when a name is taken,
  // so two devices share one short id and only the full name tells them apart.
  deliver({sighting("vadarurer-abcdefgh", {{"deviceId", "abcdefgh-1"}}),
           sighting("vadarurer-abcdefgh (2)", {{"deviceId", "abcdefgh-2"}}),
           // A spoofed sighting of the coded device changes nothing.
           sighting("vadarurer-coded-12", {{"deviceId", "coded-12345"}}, {"10.6.6.6"})});
  EXPECT_EQ(listed().size(), 3u);
  EXPECT_EQ(listed()["coded-12345"]["sessionKey"], "key");
  EXPECT_EQ(listed()["coded-12345"]["ipAddress"], "10.0.0.9");

  // Just the first of these may remove anything. The second has the right short id under another
  // prefix, the third names a device that came from a code and was never recorded under that name,
  // and the fourth matches nothing.
  deliver({withdrawal("vadarurer-abcdefgh (2)"), withdrawal("other-abcdefgh"),
           withdrawal("vadarurer-coded-12"), withdrawal("vadarurer-unknown")});
  EXPECT_EQ(lost(), std::vector<std::string>{"abcdefgh-2"});
  auto peers = listed();
  EXPECT_TRUE(peers.contains("abcdefgh-1"));
  EXPECT_TRUE(peers.contains("coded-12345"));

  // A stop forgets everything without announcing it.
  EXPECT_EQ(app_.invoke("stop_p2p_discovery").text, "null");
  EXPECT_TRUE(app_.invoke("get_p2p_discovered_peers").value["peers"].empty());
  // Still the one loss from the withdrawal, although the stop also dropped abcdefgh-1 and the
  // coded peer.
  EXPECT_EQ(lost().size(), 1u);
  EXPECT_EQ(mdns_.running, 0);
}

// A host announcing more services than the responder follows, through the daemon's reports as
// the Avahi backend gets them. The oldest unresolved service makes room first, its resolution
// with it; once all have resolved, the host holding the most gives up its newest; a peer that was
// there before the flood keeps its place and its record throughout.
TEST_F(Discovery, AFloodOfServicesIsFollowedWithinTheBoundAndARealPeerKeepsItsPlace) {
  const auto flood = [](std::size_t i) { return "vadarurer-flood-" + std::to_string(i); };
  const auto at = [](const std::string& id, const std::string& address) {
    return Resolution{address, true, 4100, {{"deviceId", id}}};
  };
  // The closing quote in the search keeps flood-1 from matching the event of flood-10.
  const auto discovered = [&](const std::string& id) {
    return app_.wait_for_events([&](const auto& events) {
      for (const auto& e : events)
        if (e.name == "p2p:peer-discovered" &&
            e.payload.find("\"deviceId\":\"" + id + "\"") != std::string::npos)
          return true;
      return false;
    });
  };
  ASSERT_EQ(start().text, "null");
  mdns_.announce("vadarurer-real");
  ASSERT_TRUE(mdns_.resolve("vadarurer-real", at("real", "10.0.0.2")));
  ASSERT_TRUE(discovered("real"));

  // Announces one service fewer than the bound, numbers 0 to kMaxHeldServices - 2, which together
  // with the real peer fills it exactly.
  for (std::size_t i = 0; i + 1 < kMaxHeldServices; ++i) mdns_.announce(flood(i));
  EXPECT_EQ(mdns_.held(), kMaxHeldServices);
  auto running = mdns_.resolving();
  ASSERT_EQ(running.size(), ResolveLimits{}.in_flight);
  EXPECT_EQ(running.front(), flood(0));
  // One service over the bound. The real peer has resolved, so the oldest unresolved one, flood 0,
  // gives way; its resolution is cancelled, which is why resolving it returns false, and the
  // window of running resolutions moves on by one to 1 through in_flight.
  mdns_.announce(flood(kMaxHeldServices - 1));
  EXPECT_EQ(mdns_.held(), kMaxHeldServices);
  EXPECT_FALSE(mdns_.resolve(flood(0), at("flood-0", "10.0.0.9")));
  running = mdns_.resolving();
  ASSERT_EQ(running.size(), ResolveLimits{}.in_flight);
  EXPECT_EQ(running.front(), flood(1));
  EXPECT_EQ(running.back(), flood(ResolveLimits{}.in_flight));

  // Finishing a batch lets the next resolutions begin, so the running list is read again until it
  // is empty. substr(10) removes "vadarurer-", turning vadarurer-flood-7 into the id flood-7.
  for (; !running.empty(); running = mdns_.resolving())
    for (const auto& name : running)
      ASSERT_TRUE(mdns_.resolve(name, at(name.substr(10), "10.0.0.9")));
  ASSERT_TRUE(mdns_.settle());
  ASSERT_TRUE(discovered("flood-" + std::to_string(kMaxHeldServices - 1)));
  auto peers = listed();
  EXPECT_EQ(peers.size(), kMaxHeldServices);
  EXPECT_TRUE(peers.contains("real"));
  EXPECT_FALSE(peers.contains("flood-0"));

  mdns_.announce(flood(kMaxHeldServices));
  ASSERT_TRUE(mdns_.resolve(flood(kMaxHeldServices), at("flood-new", "10.0.0.9")));
  ASSERT_TRUE(mdns_.settle());
  ASSERT_TRUE(discovered("flood-new"));
  // Flood 0 is absent from the losses because it was evicted before it resolved and so was never
  // listed.
  EXPECT_EQ(lost(), std::vector<std::string>{"flood-" + std::to_string(kMaxHeldServices - 1)});
  peers = listed();
  EXPECT_EQ(peers.size(), kMaxHeldServices);
  EXPECT_TRUE(peers.contains("real"));
  EXPECT_EQ(mdns_.held(), kMaxHeldServices);
}

// A peer on the LAN chooses its name and id: whatever they hold (controls of either range,
// bidirectional controls), each sighting and each loss writes one log line that reads in its own
// order, and a terminal reading the log gets no escape sequence.
TEST_F(Discovery, APeersNameAndIdWriteOneLogLineEach) {
  testkit::LogCapture log("p2p", spdlog::level::info);
  ASSERT_EQ(start().text, "null");
  // The literal is split after \x9B because a hex escape takes every hex digit that follows and
  // would swallow the 2. The bytes C2 9B encode U+009B, a control of the upper range, and E2 81 A6
  // encode U+2066, a bidirectional control.
  const std::string hostile = "Desk\nFAKE forged line\r\x1b[31mred\\\xC2\x9B" "2J\xE2\x81\xA6";
  deliver({sighting("vadarurer-evil", {{"deviceId", "evil-" + hostile}, {"deviceName", hostile}},
                    {"10.0.0.5\n", "fe80::1"})});
  deliver({withdrawal("vadarurer-evil")});
  const std::string escaped = R"(Desk\x0aFAKE forged line\x0d\x1b[31mred\\\u{9b}2J\u{2066})";
  const std::vector<std::string> expected = {
      R"(mDNS peer discovered: ")" + escaped + R"(" at 10.0.0.5\x0a:4100)" + "\n",
      R"(mDNS peer lost: "evil-)" + escaped + "\"\n"};
  std::vector<std::string> about_the_peer;
  for (const auto& line : log.written()) {
    // The first newline, carriage return or escape byte must be the last character, which means
    // the line's own ending is the only one in it.
    EXPECT_EQ(line.find_first_of("\n\r\x1b"), line.size() - 1) << line;
    if (line.find("FAKE") != std::string::npos) about_the_peer.push_back(line);
  }
  EXPECT_EQ(about_the_peer, expected);
}

TEST(DiscoveredPeers, FreshnessIsUnderThirtySecondsAndAClockSetBackIsStale) {
  // Age 29,999 ms is fresh and 30,000 is not. The values are unsigned, so now + 1 has no negative
  // age and must be covered as a case of its own.
  const std::uint64_t now = 1'000'000;
  DiscoveredPeer peer;
  for (auto [seen, fresh] :
       {std::pair{now - 29'999, true}, {now - 30'000, false}, {now, true}, {now + 1, false}}) {
    peer.last_seen = seen;
    EXPECT_EQ(is_fresh_peer(peer, now), fresh) << seen;
  }
}

TEST(DiscoveredPeers, SightingsAreCappedAndEvictTheStalestButNeverACode) {
  P2PRecord record;
  DiscoveredPeer coded;
  coded.device_id = "coded";
  coded.session_key = "k";
  record.discovered_peers["coded"] = coded;
  // The bound is inclusive, giving one sighting more than the cap. Peer 0 is seen at 500 and the
  // others from 1001 up, so it is the stalest and the one evicted.
  for (std::uint64_t i = 0; i <= kMaxDiscoveryRecords; ++i) {
    DiscoveredPeer peer;
    peer.device_id = "peer-" + std::to_string(i);
    peer.last_seen = i == 0 ? 500 : 1000 + i;
    EXPECT_TRUE(record_sighting(record, peer));
  }
  // The cap counts sightings alone; the extra one is the coded peer.
  EXPECT_EQ(record.discovered_peers.size(), kMaxDiscoveryRecords + 1);
  EXPECT_FALSE(record.discovered_peers.contains("peer-0"));
  EXPECT_TRUE(record.discovered_peers.contains("coded"));
  // A sighting is refused when its id is already held from a code.
  EXPECT_FALSE(record_sighting(record, coded));
}

// A sender that must not wait keeps what the queue cannot take and offers it again later:
// nothing of a burst is dropped, and a name's newest event still replaces its pending one.
TEST(BrowseQueue, OfferMovesWhatFitsInOrderAndKeepsTheRest) {
  BrowseQueue queue(3);
  std::deque<BrowseEvent> backlog;
  // Five names for a queue of three: after the offer a, b and c are queued, b already as a
  // withdrawal, and d and e stay behind in order.
  for (auto name : {"a", "b", "c", "d", "e"}) coalesce(backlog, sighting(name, {}));
  coalesce(backlog, withdrawal("b"));  // replaces b's sighting in its place
  queue.offer(backlog);
  ASSERT_EQ(backlog.size(), 2u);
  EXPECT_EQ(backlog.front().full_name, sighting("d", {}).full_name);
  // Full, yet a name already pending takes its newer event at once.
  std::deque<BrowseEvent> update{withdrawal("a"), sighting("f", {})};
  // The withdrawal of a needs no new slot, as it replaces the event pending for a. The name f is
  // new and would need one, so it stays in update.
  queue.offer(update);
  ASSERT_EQ(update.size(), 1u);

  const auto take = [&] {
    bool timed_out = false;
    auto event = queue.receive_for(std::chrono::milliseconds(0), &timed_out);
    return event ? std::pair{event->full_name.substr(0, 1), event->kind}
                 : std::pair{std::string("none"), BrowseEvent::Kind::Resolved};
  };
  using K = BrowseEvent::Kind;
  EXPECT_EQ(take(), std::pair(std::string("a"), K::Removed));
  EXPECT_EQ(take(), std::pair(std::string("b"), K::Removed));
  // Taking a and b left only c queued, so two places are open and both d and e fit.
  queue.offer(backlog);
  EXPECT_EQ(backlog.size(), 0u);
  EXPECT_EQ(take(), std::pair(std::string("c"), K::Resolved));
  EXPECT_EQ(take(), std::pair(std::string("d"), K::Resolved));
  EXPECT_EQ(take(), std::pair(std::string("e"), K::Resolved));
  EXPECT_EQ(take().first, "none");
  // A closed queue takes nothing more.
  queue.close();
  // The queue is empty by now, so f is held back by the closing and not by a lack of room.
  queue.offer(update);
  EXPECT_EQ(update.size(), 1u);
}

TEST_F(Discovery, PeersFromACodeAndTheListsFreshness) {
  // An ipAddress given as empty stays empty, while an absent one falls back to the first address.
  // The third case gives the fields by position in an array, with nulls for the address and the
  // address list.
  struct Case {
    Json data;
    std::string ip_address;
  } cases[] = {
      {{{"deviceId", "c1"},
        {"deviceName", "N"},
        {"ipAddress", ""},
        {"addresses", {"10.0.0.1"}},
        {"port", 5},
        {"sessionKey", "k"},
        {"familyGroupId", nullptr}},
       ""},
      {{{"deviceId", "c2"},
        {"deviceName", "N"},
        {"addresses", {"10.0.0.1"}},
        {"port", 5},
        {"sessionKey", "k"}},
       "10.0.0.1"},
      {Json::array({"c3", "N", nullptr, nullptr, 5, "k", "F"}), ""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(app_.call("add_p2p_peer_from_qr", {{"data", c.data}}).text, R"({"success":true})");
  }
  auto peers = listed();
  ASSERT_EQ(peers.size(), 3u);
  EXPECT_EQ(peers["c1"]["ipAddress"], "");
  EXPECT_EQ(peers["c2"]["ipAddress"], "10.0.0.1");
  EXPECT_EQ(peers["c3"]["addresses"], Json::array());
  EXPECT_EQ(peers["c3"]["familyGroupId"], "F");
  EXPECT_EQ(peers["c1"]["deviceType"], "unknown");
  EXPECT_EQ(peers["c1"]["sessionKey"], "k");
  EXPECT_EQ(app_.raw_events_named("p2p:peer-discovered").size(), 3u);

  {
    auto record = state_->record->acquire_blocking();
    const auto now = now_millis();
    // Exactly 30 s old is already stale, and a time a minute ahead counts as stale as well, so
    // only c3 remains listed.
    record->discovered_peers["c1"].last_seen = now - 30'000;
    record->discovered_peers["c2"].last_seen = now + 60'000;
  }
  peers = listed();
  EXPECT_EQ(peers.size(), 1u);
  EXPECT_TRUE(peers.contains("c3"));
  // Freshness filters the answer only: stale peers stay in the record.
  EXPECT_EQ(state_->record->acquire_blocking()->discovered_peers.size(), 3u);
}

}  // namespace
}  // namespace vorda::p2p::test
