#pragma once
// Environment variables set for a scope and put back as they were, for the core's settings and
// the folders it reads when it is built.

#include <cstdlib>
#include <optional>
#include <string>

namespace vorda::testkit {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (saved_)
      setenv(name_.c_str(), saved_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Points the maker's web service at `base` for the cores built in this scope (the address is
// read when the App is built). A proxy configured on the machine must not stand between the
// core and a loopback server.
class ApiBase {
 public:
  explicit ApiBase(const std::string& base) : base_("VORDA_API_BASE", base) {}

 private:
  ScopedEnv base_;
  ScopedEnv no_proxy_{"no_proxy", "127.0.0.1"};
  ScopedEnv no_proxy_upper_{"NO_PROXY", "127.0.0.1"};
};

}  // namespace vorda::testkit
