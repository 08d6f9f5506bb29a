#include "shell/headless/credential_store_headless.h"

namespace vorda::shell {

// Each answer is given at once, on the calling thread, after the entries' lock is let go.

void MemoryCredentialStore::set(const std::string& service, const std::string& account,
                                const std::string& secret, StatusDone done) {
  {
    std::lock_guard l(mutex_);
    entries_[{service, account}] = secret;
  }
  done({});
}

void MemoryCredentialStore::get(const std::string& service, const std::string& account,
                                SecretDone done) {
  std::optional<std::string> found;
  {
    std::lock_guard l(mutex_);
    if (auto it = entries_.find({service, account}); it != entries_.end()) found = it->second;
  }
  done(std::move(found));
}

void MemoryCredentialStore::remove(const std::string& service, const std::string& account,
                                   StatusDone done) {
  {
    std::lock_guard l(mutex_);
    entries_.erase({service, account});
  }
  done({});
}

}  // namespace vorda::shell
