#pragma once
// A credential store in memory, for suites that never reach the Secret Service. Nothing is kept
// past the store's lifetime.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "shell/credential_store.h"

namespace vorda::shell {

class MemoryCredentialStore : public CredentialStore {
 public:
  void set(const std::string& service, const std::string& account, const std::string& secret,
           StatusDone done) override;
  void get(const std::string& service, const std::string& account, SecretDone done) override;
  void remove(const std::string& service, const std::string& account, StatusDone done) override;

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace vorda::shell
