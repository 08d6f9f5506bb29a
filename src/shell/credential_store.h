#pragma once
// The platform's credential store. Errors are the store's texts ("Platform secure storage
// failure: {}", "Couldn't access platform secure storage: {}", ...). May be called from any
// thread.

#include <optional>
#include <string>

#include "support/result.h"

namespace vorda::shell {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual Status set(const std::string& service, const std::string& account,
                     const std::string& secret) = 0;
  // nullopt: no such entry.
  virtual Result<std::optional<std::string>> get(const std::string& service,
                                                 const std::string& account) = 0;
  // Succeeds also when there was no entry.
  virtual Status remove(const std::string& service, const std::string& account) = 0;
};

}  // namespace vorda::shell
