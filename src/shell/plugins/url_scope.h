#pragma once
// What the HTTP plugin may reach: URL patterns of a scheme, a host and a path, matched against
// the parsed URL. Only the host that the request goes to is matched, never a user name or
// password in front of it; "*.D" stands for the hosts strictly below the domain D (never D
// itself, nor "evil-D" or "D.evil.org"); the port must be the scheme's default.

#include <string>
#include <utility>

#include "shell/scopes.h"
#include "support/url.h"

namespace vorda::shell::plugins {

class UrlScope {
 public:
  explicit UrlScope(shell::UrlScope scope) : scope_(std::move(scope)) {}
  // True when the URL matches an allow pattern and no deny pattern.
  bool allows(const url::Url& url) const;

 private:
  shell::UrlScope scope_;
};

// "url not allowed on the configured scope: {}".
Error url_not_allowed(std::string_view url);

}  // namespace vorda::shell::plugins
