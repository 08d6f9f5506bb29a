// Announces many services of our type from one host, as a hostile or broken LAN host would:
// unsolicited mDNS answers (PTR, SRV, TXT and the host's A record) sent straight to the
// multicast group, far faster than any responder would publish them.
//   mdns_flood COUNT SOURCE HOST_ADDRESS
// COUNT services "vadarurer-flood-<i>" with deviceId "flood-<i>", sent from SOURCE (an address
// of the link), their SRV records naming one host "flood-host.local" at HOST_ADDRESS. Every
// packet goes out twice, a moment apart, as responders repeat their announcements. Prints
// "announced" once all are sent.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::uint16_t kMdnsPort = 5353;
constexpr std::size_t kPacketBytes = 1400;  // below the link's MTU: no fragments
constexpr std::uint16_t kServicePort = 4400;

class Packet {
 public:
  Packet() { bytes_.resize(12); }

  void u16(std::uint16_t v) {
    bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(v));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
  }
  void label(std::string_view l) {
    bytes_.push_back(static_cast<std::uint8_t>(l.size()));
    bytes_.insert(bytes_.end(), l.begin(), l.end());
  }
  void pointer(std::uint16_t at) { u16(static_cast<std::uint16_t>(0xC000 | at)); }
  void end_of_name() { bytes_.push_back(0); }
  std::uint16_t here() const { return static_cast<std::uint16_t>(bytes_.size()); }
  std::size_t size() const { return bytes_.size(); }

  // Owner (already written), type, class, TTL; the caller writes the data and calls `close`.
  std::size_t record(std::uint16_t type, std::uint16_t klass, std::uint32_t ttl) {
    u16(type);
    u16(klass);
    u32(ttl);
    u16(0);
    ++answers_;
    return bytes_.size();
  }
  void close(std::size_t data_start) {
    const auto length = static_cast<std::uint16_t>(bytes_.size() - data_start);
    bytes_[data_start - 2] = static_cast<std::uint8_t>(length >> 8);
    bytes_[data_start - 1] = static_cast<std::uint8_t>(length);
  }

  const std::vector<std::uint8_t>& finish() {
    bytes_[2] = 0x84;  // a response, authoritative
    bytes_[6] = static_cast<std::uint8_t>(answers_ >> 8);
    bytes_[7] = static_cast<std::uint8_t>(answers_);
    return bytes_;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint16_t answers_ = 0;
};

constexpr std::uint16_t kA = 1, kPtr = 12, kTxt = 16, kSrv = 33;
constexpr std::uint16_t kIn = 1, kFlush = 0x8001;

// One packet of services from `first` on; answers the next service not in it.
int fill(Packet& p, int first, int count, in_addr host) {
  // The service type in full at the start, then pointers to it and to "local".
  const std::uint16_t type_at = p.here();
  p.label("_vadarurer");
  p.label("_tcp");
  const std::uint16_t local_at = p.here();
  p.label("local");
  p.end_of_name();
  std::uint16_t host_at = 0;
  int i = first;
  for (; i < count && p.size() + 140 < kPacketBytes; ++i) {
    const std::string n = std::to_string(i);
    if (i != first) p.pointer(type_at);
    auto data = p.record(kPtr, kIn, 4500);
    const std::uint16_t instance_at = p.here();
    p.label("vadarurer-flood-" + n);
    p.pointer(type_at);
    p.close(data);

    p.pointer(instance_at);
    data = p.record(kSrv, kFlush, 120);
    p.u16(0);
    p.u16(0);
    p.u16(kServicePort);
    if (host_at == 0) {
      host_at = p.here();
      p.label("flood-host");
      p.pointer(local_at);
    } else {
      p.pointer(host_at);
    }
    p.close(data);

    p.pointer(instance_at);
    data = p.record(kTxt, kFlush, 4500);
    p.label("deviceId=flood-" + n);
    p.label("deviceType=phone");
    p.close(data);
  }
  p.pointer(host_at);
  const auto data = p.record(kA, kFlush, 120);
  const auto* octets = reinterpret_cast<const std::uint8_t*>(&host.s_addr);
  p.u16(static_cast<std::uint16_t>(octets[0] << 8 | octets[1]));
  p.u16(static_cast<std::uint16_t>(octets[2] << 8 | octets[3]));
  p.close(data);
  return i;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: mdns_flood COUNT SOURCE HOST_ADDRESS\n");
    return 2;
  }
  const int count = std::atoi(argv[1]);
  in_addr source{}, host{};
  if (count <= 0 || inet_pton(AF_INET, argv[2], &source) != 1 ||
      inet_pton(AF_INET, argv[3], &host) != 1)
    return 2;

  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  const int on = 1;
  const unsigned char ttl = 255, no = 0;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &source, sizeof source);
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &no, sizeof no);  // for the other hosts only
  // Responders take answers only from the mDNS port.
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_port = htons(kMdnsPort);
  from.sin_addr = source;
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    std::perror("mdns_flood: bind");
    return 1;
  }
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(kMdnsPort);
  inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);

  std::vector<std::vector<std::uint8_t>> packets;
  for (int next = 0; next < count;) {
    Packet p;
    next = fill(p, next, count, host);
    packets.push_back(p.finish());
  }
  // Paced so that the receiving daemon's socket buffer does not overflow.
  for (int round = 0; round < 2; ++round) {
    for (const auto& bytes : packets) {
      if (sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&group),
                 sizeof group) < 0) {
        std::perror("mdns_flood: sendto");
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  close(fd);
  std::printf("announced %d services in %zu packets\n", count, packets.size());
  return 0;
}
