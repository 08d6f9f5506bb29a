#pragma once
// The platform's credential store. Errors are the store's texts ("Platform secure storage
// failure: {}", "Couldn't access platform secure storage: {}", ...).
//
// Every call returns at once and answers through `done` exactly once, when the store has
// answered or has given up; `done` may run on any thread (a store of its own thread for the
// Secret Service, the calling thread for a store in memory). Calls may come from any thread.

#include <functional>
#include <optional>
#include <string>

#include "support/result.h"

namespace vorda::shell {

class CredentialStore {
 public:
  using StatusDone = std::function<void(Status)>;
  // nullopt: no such entry.
  using SecretDone = std::function<void(Result<std::optional<std::string>>)>;

  virtual ~CredentialStore() = default;
  virtual void set(const std::string& service, const std::string& account,
                   const std::string& secret, StatusDone done) = 0;
  virtual void get(const std::string& service, const std::string& account, SecretDone done) = 0;
  // Succeeds also when there was no entry.
  virtual void remove(const std::string& service, const std::string& account, StatusDone done) = 0;
};

}  // namespace vorda::shell
