#pragma once
// Absolute URLs as libcurl itself reads them. A URL is parsed once; what is checked (its host,
// its scheme, its port) and what is sent are the parts of that one parse, so a check can never
// see a different host than the request reaches.

#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace vorda::url {

struct Url {
  std::string text;    // the whole URL as the parser writes it back; this is what is requested
  std::string scheme;  // lower case
  std::string host;    // lower case, without brackets for an IPv6 address
  std::optional<unsigned> port;  // only when the URL names one
  std::string path;              // "/" at least
  bool has_userinfo = false;     // a user name or password is part of the URL
};

// Refuses what is not an absolute URL with a host ("invalid URL {}: {cause}").
Result<Url> parse(std::string_view text);
// `reference` (a redirect's Location: absolute, or relative to `base`) resolved against `base`.
Result<Url> resolve(const Url& base, std::string_view reference);
// The URL without its user name and password.
Result<Url> without_userinfo(const Url& url);

}  // namespace vorda::url
