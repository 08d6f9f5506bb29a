#pragma once
// The mDNS responder and browser that discovery speaks to, behind the operations it needs:
// create, describe, register, browse and shut down. Backends: the system's Avahi daemon, and
// one in memory for tests.

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "p2p/p2p_state.h"
#include "support/result.h"

namespace vorda::p2p {

inline constexpr std::string_view kServiceType = "_vadarurer._tcp.local.";
inline constexpr std::string_view kInstancePrefix = "vadarurer-";

// The services of our type a responder follows at once. Every host on the link may announce
// services, as many as it likes, and each one followed costs memory here and, while it resolves,
// an object of the daemon's (which counts them against a client's limit, 1,024 by default). A
// running copy of the program is one service, so 1,024 is far above the devices of a household or
// an office floor, with room beside them for a flood; past it the oldest unresolved service
// goes first (service_tracker.h). Each service keeps its names and, per link and protocol it was
// seen on, of its TXT record only the properties below (each at most 255 bytes): a few KiB at
// the very worst, a few MiB for all of them, however many services a host announces.
inline constexpr std::size_t kMaxHeldServices = 1024;
// The TXT properties discovery reads; a resolved service keeps only these (the first of each,
// compared without regard to case, as discovery reads them).
inline constexpr std::array<std::string_view, 5> kPeerProperties = {
    "deviceId", "deviceName", "deviceType", "familyGroupId", "publicKey"};

struct ServiceDescription {
  std::string type;
  std::string instance;
  std::string host;  // the Avahi backend advertises the machine's own host name instead
  std::uint16_t port = 0;
  std::vector<std::pair<std::string, std::string>> properties;
};

// A service record as a TXT record can carry it: labels and properties within DNS limits.
Result<ServiceDescription> describe_service(
    std::string type, std::string instance, std::string host, std::uint16_t port,
    std::vector<std::pair<std::string, std::string>> properties);

using Properties = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct BrowseEvent {
  // Removed: withdrawn, or no longer followed (the bound above).
  enum class Kind { Resolved, Removed };
  Kind kind = Kind::Resolved;
  std::string full_name;  // "<instance>.<type>"
  // As received, of kPeerProperties: a key without '=' has no value.
  Properties properties;
  std::vector<std::string> addresses;  // IPv4 first
  std::uint16_t port = 0;
};

// Adds `event` to `events`, in the place of a pending event of the same name if there is one.
void coalesce(std::deque<BrowseEvent>& events, BrowseEvent event);

// At most `capacity` pending events, one per service name: a newer event of a name replaces
// its pending one, so the responder never waits for the loop.
class BrowseQueue {
 public:
  explicit BrowseQueue(std::size_t capacity = 10) : capacity_(capacity) {}
  // When names alone overflow it, the oldest pending event goes.
  void push(BrowseEvent event);
  // Moves events from the front of `backlog` while they fit, for a sender that keeps the rest
  // and offers them again once the loop has taken some.
  void offer(std::deque<BrowseEvent>& backlog);
  void close();
  // Waits while empty, at most `limit`; the error "receiving on a closed channel" once closed
  // and drained.
  Result<BrowseEvent> receive_for(std::chrono::milliseconds limit, bool* timed_out);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<BrowseEvent> pending_;
  std::size_t capacity_;
  bool closed_ = false;
};

class MdnsResponder : public MdnsDaemon {
 public:
  virtual Status register_service(const ServiceDescription& service) = 0;
  virtual Result<std::shared_ptr<BrowseQueue>> browse(const std::string& type) = 0;
};

// A responder on the system's Avahi daemon, with its own thread "mDNS_daemon". Creation waits
// at most `limit` for the daemon ("timed out"); without a daemon: "Daemon not running".
Result<std::unique_ptr<MdnsResponder>> create_avahi_responder(
    std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace vorda::p2p
