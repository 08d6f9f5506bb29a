#pragma once
// The scopes that the HTTP and file-system plugins apply to every call a page makes: plain
// records, filled in by the configuration at start and read-only afterwards. The plugins'
// matchers (plugins/url_scope.h, plugins/fs_scope.h) give them their meaning.

#include <string>
#include <vector>

namespace vorda::shell {

// One URL pattern: the scheme, the host (a name, or "*." and a domain for any host strictly
// below that domain) and the path pattern ("/**": any path).
struct UrlPattern {
  std::string scheme;
  std::string host;
  std::string path;
};

struct UrlScope {
  std::vector<UrlPattern> allow;
  std::vector<UrlPattern> deny;
};

// Path patterns over the shell's base-directory variables ("$APPDATA", "$APPDATA/**").
struct PathScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

}  // namespace vorda::shell
