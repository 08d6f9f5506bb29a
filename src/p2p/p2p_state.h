#pragma once
// The whole run-time state of sharing: one record behind one asynchronous lock.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "p2p/async_lock.h"

namespace vorda::p2p {

struct StagedShare {
  std::string share_id;
  std::string blob;
};

struct DiscoveredPeer {
  std::string device_id;
  std::string device_name;
  std::string ip_address;
  std::vector<std::string> addresses;
  std::uint16_t port = 0;
  std::optional<std::string> session_key;
  std::optional<std::string> family_group_id;
  std::uint64_t last_seen = 0;
};

// Handles of running work that the record owns; aborted when replaced or removed.
class TaskHandle {
 public:
  virtual ~TaskHandle() = default;
  virtual void abort() = 0;
};

class MdnsDaemon {
 public:
  virtual ~MdnsDaemon() = default;
};

struct P2PRecord {
  std::string device_id;
  std::string device_name;
  std::optional<std::string> family_group_id;
  std::optional<StagedShare> staged_share;
  std::unique_ptr<MdnsDaemon> mdns_daemon;
  std::map<std::string, DiscoveredPeer> discovered_peers;
  std::unordered_map<std::string, std::uint64_t> session_keys;
  std::unique_ptr<TaskHandle> server_task;
  std::unique_ptr<TaskHandle> discovery_task;
  std::optional<std::uint16_t> server_port;
};

struct P2PState {
  std::shared_ptr<AsyncLock<P2PRecord>> record = std::make_shared<AsyncLock<P2PRecord>>();
};

}  // namespace vorda::p2p
