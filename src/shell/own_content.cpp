#include "shell/own_content.h"

#include <fmt/format.h>

#include <stdexcept>

#include "support/ascii.h"
#include "support/url.h"

namespace vorda::shell {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

OwnContent::OwnContent(std::string_view dev_server) {
  auto parsed = url::parse(dev_server);
  if (!parsed || parsed->scheme != "http" || parsed->has_userinfo)
    throw std::invalid_argument(fmt::format("not a development server address: {}", dev_server));
  // As WebKit writes an origin: the port only when it is not the scheme's own.
  std::string origin = "http://" + parsed->host;
  if (parsed->port && *parsed->port != 80) origin += fmt::format(":{}", *parsed->port);
  std::string path = parsed->path;
  if (path.back() != '/') path += '/';
  dev_ = DevServer{origin, origin + path, parsed->host};
}

bool OwnContent::is_own_page(std::string_view uri) const {
  return starts_with(uri, kOwnPagePrefix) || (dev_ && starts_with(uri, dev_->prefix));
}

bool OwnContent::is_own_origin(std::string_view origin) const {
  return origin == kOwnOrigin || (dev_ && origin == dev_->origin);
}

std::string OwnContent::page_address(std::string_view page) const {
  return std::string(dev_ ? std::string_view(dev_->prefix) : kOwnPagePrefix) + std::string(page);
}

std::vector<std::string> OwnContent::page_patterns() const {
  std::vector<std::string> patterns{kOwnPagePattern};
  // WebKit's patterns name a host, never a port: the rules above keep the bundle's use to the
  // development server's own origin.
  if (dev_) patterns.push_back("http://" + dev_->host + "/*");
  return patterns;
}

NavigationVerdict OwnContent::navigation_verdict(std::string_view uri) const {
  // A frame's srcdoc is the own page's own markup (and a frame never a main frame): it gets
  // the page's origin, or none when sandboxed, and never the bundle.
  if (is_own_page(uri) || uri == "about:srcdoc") return NavigationVerdict::Load;
  for (std::string_view scheme : {"http://", "https://"})
    if (uri.size() > scheme.size() && ascii::istarts_with(uri, scheme))
      return NavigationVerdict::OpenInBrowser;
  return NavigationVerdict::Refuse;
}

bool OwnContent::may_call_commands(const RequestSource& source) const {
  return source.configured_view && source.origin && is_own_origin(*source.origin);
}

bool OwnContent::may_read_data(const RequestSource& source) const {
  return source.configured_view && is_own_page(source.page) &&
         (!source.origin || is_own_origin(*source.origin));
}

}  // namespace vorda::shell
