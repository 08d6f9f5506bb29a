/*
 * Decides whether a parsed URL may be requested: scheme, port, host and path must all fit one
 * pattern, and deny patterns are tried before allow patterns.
 */
#include "shell/plugins/url_scope.h"

#include <fmt/format.h>

namespace vorda::shell::plugins {
namespace {

struct DefaultPort {
  std::string_view scheme;
  unsigned port;
};
constexpr DefaultPort kDefaultPorts[] = {{"https", 443}, {"http", 80}};

// No port passes; an explicit one must equal the table's entry for the scheme, so https with 8443
// fails.
bool default_port(const url::Url& url) {
  if (!url.port) return true;
  for (const auto& d : kDefaultPorts)
    if (d.scheme == url.scheme) return *url.port == d.port;
  return false;
}

bool host_matches(std::string_view pattern, std::string_view host) {
  if (pattern.starts_with("*.")) {
    // Keeping the dot lets "*.a.org" accept "x.a.org" but not "xa.org"; the size test also refuses
    // a bare ".a.org".
    auto domain = pattern.substr(1);  // ".D"
    return host.size() > domain.size() && host.ends_with(domain);
  }
  return host == pattern;
}

// "/**" is any path; any other pattern is the path itself.
bool path_matches(std::string_view pattern, std::string_view path) {
  return pattern == "/**" || path == pattern;
}

bool matches(const UrlPattern& p, const url::Url& url) {
  return p.scheme == url.scheme && default_port(url) && host_matches(p.host, url.host) &&
         path_matches(p.path, url.path);
}

}  // namespace

bool UrlScope::allows(const url::Url& url) const {
  for (const auto& p : scope_.deny)
    if (matches(p, url)) return false;
  for (const auto& p : scope_.allow)
    if (matches(p, url)) return true;
  // An empty allow list therefore refuses every URL.
  return false;
}

Error url_not_allowed(std::string_view url) {
  return err(fmt::format("url not allowed on the configured scope: {}", url));
}

}  // namespace vorda::shell::plugins
