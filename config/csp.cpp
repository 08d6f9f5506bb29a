#include "config/csp.h"

#include <initializer_list>
#include <vector>

#include "config/build_settings.h"

namespace vorda::config {

namespace {

// On Linux the app's own schemes stand where other platforms' web views use plain-HTTP
// origins: pages come from vorda://localhost ('self'), commands go to ipc://localhost and data
// files come from localfile://localhost.
constexpr const char* kIpcOrigin = "ipc://localhost";
constexpr const char* kLocalfileOrigin = "localfile://localhost";

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<Directive> directives() {
  const std::string domain = kMakerDomain;
  return {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'", "'unsafe-inline'", "'unsafe-eval'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:", "https:", "blob:", kLocalfileOrigin}},
      {"connect-src",
       {"'self'", "blob:", "ipc:", kIpcOrigin, kLocalfileOrigin, "https://" + domain,
        "https://*." + domain, "https://api.mapbox.com", "https://*.tiles.mapbox.com",
        "https://*.cloudfront.net", "https://*.digitaloceanspaces.com", "wss:"}},
      {"font-src", {"'self'", "data:"}},
      {"worker-src", {"'self'", "blob:"}},
  };
}

}  // namespace

std::string content_security_policy() {
  std::string text;
  for (const auto& d : directives()) {
    if (!text.empty()) text += "; ";
    text += d.name;
    for (const auto& s : d.sources) text += " " + s;
  }
  return text + ";";
}

std::string policy_with_hashes(std::string_view policy, std::span<const std::string_view> hashes) {
  std::string out(policy);
  if (hashes.empty()) return out;
  std::string joined;
  for (auto h : hashes) joined += " " + std::string(h);
  // The directive ends at the next ';' (or the text's end).
  std::size_t at = 0;
  while (at < out.size()) {
    while (at < out.size() && out[at] == ' ') ++at;
    auto end = out.find(';', at);
    if (end == std::string::npos) end = out.size();
    std::string_view directive(out.data() + at, end - at);
    if (directive == "script-src" || directive.starts_with("script-src ")) {
      std::size_t insert = end;
      while (insert > at && out[insert - 1] == ' ') --insert;
      out.insert(insert, joined);
      return out;
    }
    at = end + 1;
  }
  if (!out.empty() && out.back() != ';') out += ";";
  if (!out.empty()) out += " ";
  return out + "script-src" + joined + ";";
}

}  // namespace vorda::config
