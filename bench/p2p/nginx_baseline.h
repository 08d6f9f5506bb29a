#pragma once
// nginx serving the files of a folder of its own on 127.0.0.1: the share benchmark's baseline,
// configured as a fast static server (sendfile, no access log, one worker per io thread of ours).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorda::p2p::bench {

class Nginx {
 public:
  explicit Nginx(int workers);
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool running() const { return pid_ > 0 && port_ != 0; }
  std::uint16_t port() const { return port_; }
  // Puts a file that nginx serves at "/<name>".
  void put(const std::string& name, std::string_view bytes);

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace vorda::p2p::bench
