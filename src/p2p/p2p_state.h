#pragma once
// The whole run-time state of sharing: one record behind one asynchronous lock, plus the server's
// admission of connections (its own small lock, never taken together with the record's).

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "p2p/admission.h"
#include "p2p/async_lock.h"
#include "p2p/server_limits.h"
#include "support/result.h"

namespace vorda::p2p {

// The share offered for pickup, held once: the answer's body, prepared when it is staged and
// written by every GET of /share from this one buffer. Immutable, and handed around by shared
// pointer, so concurrent fetches copy nothing.
struct StagedShare {
  std::string share_id;
  std::string body;            // {"blob":…,"shareId":…}
  std::size_t blob_bytes = 0;  // the blob's length, for the log line
};

std::shared_ptr<const StagedShare> make_staged_share(std::string share_id, std::string blob);

struct DiscoveredPeer {
  std::string device_id;
  std::string device_name;
  std::string ip_address;
  std::vector<std::string> addresses;
  std::uint16_t port = 0;
  std::optional<std::string> family_group_id;
  std::optional<std::string> public_key;
  std::string device_type;
  std::uint64_t last_seen = 0;
  std::optional<std::string> session_key;
};

using Sha256Digest = std::array<unsigned char, 32>;

// A registered session key. `expires_at` is the wall-clock instant of the pairing data; the
// steady deadline keeps a wall clock set back from stretching the key's life.
struct SessionKey {
  std::uint64_t expires_at = 0;
  std::chrono::steady_clock::time_point steady_deadline;
  Sha256Digest digest{};
};

// Handles of running work that the record owns; aborted when replaced or removed.
class TaskHandle {
 public:
  virtual ~TaskHandle() = default;
  virtual void abort() = 0;
};

// The running mDNS responder; shutdown() asks it to stop and does not wait for it.
class MdnsDaemon {
 public:
  virtual ~MdnsDaemon() = default;
  virtual void shutdown() = 0;
};

class MdnsResponder;
using ResponderMaker = std::function<Result<std::unique_ptr<MdnsResponder>>()>;

struct P2PRecord {
  std::string device_id;
  std::string device_name;
  std::optional<std::string> family_group_id;
  std::shared_ptr<const StagedShare> staged_share;  // null: nothing staged
  std::unique_ptr<MdnsDaemon> mdns_daemon;
  std::map<std::string, DiscoveredPeer> discovered_peers;
  std::unordered_map<std::string, SessionKey> session_keys;
  std::unique_ptr<TaskHandle> server_task;
  std::unique_ptr<TaskHandle> discovery_task;
  std::optional<std::uint16_t> server_port;
  // Counts server starts, so that an accept loop that ends on its own clears port and task only
  // while they are still its own.
  std::uint64_t server_generation = 0;
  // Counts discovery starts and stops: a browse loop records peers only while its run is the
  // current one.
  std::uint64_t discovery_generation = 0;
};

struct P2PState {
  std::shared_ptr<AsyncLock<P2PRecord>> record = std::make_shared<AsyncLock<P2PRecord>>();
  // Open connections of every server this process ran, so a restart does not reset the caps.
  std::shared_ptr<Admission> admission = std::make_shared<Admission>();
  // Fixed at start-up; tests shorten the time limits before they start a server.
  ServerLimits limits;
  // Makes the mDNS responder; empty: the system's Avahi daemon. Tests put one in memory here.
  ResponderMaker make_responder;
};

}  // namespace vorda::p2p
