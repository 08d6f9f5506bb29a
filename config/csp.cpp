#include "config/csp.h"

#include <initializer_list>
#include <vector>

#include "config/capabilities.h"

namespace vorda::config {

namespace {

// On Linux the app's own schemes stand where other platforms' web views use plain-HTTP
// origins: pages come from vorda://localhost ('self'), commands go to ipc://localhost and data
// files come from localfile://localhost. The short data-file form localfile://<folder>/<file>
// has the first folder where the host stands, so the data scheme is allowed with any host.
constexpr const char* kIpcOrigin = "ipc://localhost";
constexpr const char* kLocalfileScheme = "localfile:";
constexpr const char* kLocalfileOrigin = "localfile://localhost";

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<std::string> connect_sources() {
  std::vector<std::string> sources = {
      "'self'", "blob:", "ipc:", kIpcOrigin, kLocalfileScheme, kLocalfileOrigin};
  for (auto& host : remote_host_patterns()) sources.push_back("https://" + host);
  sources.push_back("wss:");
  return sources;
}

std::vector<Directive> directives() {
  return {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'", "'unsafe-inline'", "'unsafe-eval'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:", "https:", "blob:", kLocalfileScheme, kLocalfileOrigin}},
      {"connect-src", connect_sources()},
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

}  // namespace vorda::config
