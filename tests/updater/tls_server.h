#pragma once
// A loopback HTTPS server (Python's ssl) with a certificate from a throwaway CA made by the
// openssl tool, reached through the test-only settings: VORDA_TEST_CA_FILE trusts the CA and
// VORDA_TEST_CONNECT_TO sends the service's host to the server, while the name in the address
// and the certificate stay the real ones.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/json.h"
#include "testkit/scoped_env.h"
#include "testkit/test_app.h"

namespace vorda::updater_test {

// The host the server's certificate names.
inline constexpr const char* kServiceHost = "api.vorda-doro.example";

class TlsServer {
 public:
  // Also sets the test-only settings for the server's lifetime.
  TlsServer();
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  // Answers GET `path` with `status` and `body` (replacing any earlier answer of that path).
  void route(const std::string& path, int status, const std::string& body,
             const std::string& type = "application/json");
  // The paths requested so far, in order.
  std::vector<std::string> requests() const;
  void clear_requests();
  // "https://api.vorda-doro.example" followed by `path`.
  static std::string url(const std::string& path);
  const std::filesystem::path& ca_file() const { return ca_; }
  int port() const { return port_; }

 private:
  testkit::TempDir dir_;
  std::filesystem::path ca_;
  json::Json routes_ = json::Json::object();
  pid_t pid_ = -1;
  int port_ = 0;
  int bodies_ = 0;
  std::vector<std::unique_ptr<testkit::ScopedEnv>> env_;
};

}  // namespace vorda::updater_test
