#include "shell/headless/credential_store_headless.h"

namespace vorda::shell {

Status MemoryCredentialStore::set(const std::string& service, const std::string& account,
                                  const std::string& secret) {
  std::lock_guard l(mutex_);
  entries_[{service, account}] = secret;
  return {};
}

Result<std::optional<std::string>> MemoryCredentialStore::get(const std::string& service,
                                                              const std::string& account) {
  std::lock_guard l(mutex_);
  auto it = entries_.find({service, account});
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status MemoryCredentialStore::remove(const std::string& service, const std::string& account) {
  std::lock_guard l(mutex_);
  entries_.erase({service, account});
  return {};
}

}  // namespace vorda::shell
