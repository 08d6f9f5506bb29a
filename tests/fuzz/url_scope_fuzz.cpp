// The URL scope of the HTTP plugin, the built-in one, over URLs as a page names them: the first
// line a URL, the second a redirect's Location resolved against it. Beyond no fault: what the
// scope allows is the URL that is requested (its text parses back to the same scheme, host and
// port), on a scheme and a host an allow pattern names or strictly below a "*." domain, on the
// scheme's default port; taking the user name and password away changes nothing.

#include "config/capabilities.h"
#include "fuzz_check.h"
#include "shell/plugins/url_scope.h"
#include "support/url.h"

namespace plugins = vorda::shell::plugins;
namespace url = vorda::url;

namespace {

bool named_by_a_pattern(const vorda::shell::UrlScope& scope, const url::Url& u) {
  for (const auto& p : scope.allow) {
    if (p.scheme != u.scheme) continue;
    if (p.host.starts_with("*.")) {
      const std::string_view domain = std::string_view(p.host).substr(2);
      if (u.host.size() > domain.size() + 1 && u.host.ends_with(domain) &&
          u.host[u.host.size() - domain.size() - 1] == '.')
        return true;
    } else if (u.host == p.host) {
      return true;
    }
  }
  return false;
}

void check(const vorda::shell::UrlScope& patterns, const plugins::UrlScope& scope,
           const url::Url& u) {
  if (!scope.allows(u)) return;
  const auto again = url::parse(u.text);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again->scheme == u.scheme && again->host == u.host && again->port == u.port);
  FUZZ_CHECK(again->path == u.path);
  FUZZ_CHECK(named_by_a_pattern(patterns, u));
  FUZZ_CHECK(!u.port || (u.scheme == "https" ? *u.port == 443 : *u.port == 80));
  FUZZ_CHECK(u.host.find_first_of("@/\\?# ") == std::string::npos);
  if (u.has_userinfo) {
    const auto bare = url::without_userinfo(u);
    FUZZ_CHECK(bare.ok() && !bare->has_userinfo && bare->host == u.host && scope.allows(*bare));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vorda::shell::UrlScope patterns = vorda::config::http_url_scope();
  static const plugins::UrlScope scope(patterns);
  const auto text = vorda::fuzz::text_of(data, size);
  const auto line = text.substr(0, text.find('\n'));
  const auto base = url::parse(line);
  if (!base) return 0;
  check(patterns, scope, *base);
  if (line.size() < text.size()) {
    const auto location = url::resolve(*base, text.substr(line.size() + 1));
    if (location) check(patterns, scope, *location);
  }
  return 0;
}
