#pragma once
// Who counts as the program's own content. The windows show pages of the asset table under
// vorda://localhost/ (in a development build, the development server's pages instead), and only
// those pages reach the core: the command channel, the data schemes, the script bundle and the
// events. Pure rules, no WebKit, so that every case of the decision can be checked on its own.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorda::shell {

// The origin of the own pages, as WebKit writes it in a request's Origin header.
inline constexpr std::string_view kOwnOrigin = "vorda://localhost";
// The own pages' addresses; the user scripts' allow-list says the same.
inline constexpr std::string_view kOwnPagePrefix = "vorda://localhost/";
inline constexpr const char* kOwnPagePattern = "vorda://localhost/*";

enum class NavigationVerdict {
  Load,           // an own page, or a frame's srcdoc
  OpenInBrowser,  // an http or https address: the desktop's browser shows it, the window not
  Refuse,
};

// Where a request to one of the program's schemes comes from, as WebKit tells it.
struct RequestSource {
  std::optional<std::string> origin;  // the Origin header, when the request carries one
  bool configured_view = false;       // sent by the web view of a configured window
  std::string page;                   // the address that web view shows
};

class OwnContent {
 public:
  // The asset table's pages alone: a release build.
  OwnContent() = default;
  // Also the pages below `dev_server` ("http://localhost:3000/"), where a development build's
  // windows load their pages from. Fails (std::invalid_argument) on an address that is not an
  // absolute http URL.
  explicit OwnContent(std::string_view dev_server);

  bool is_own_page(std::string_view uri) const;
  bool is_own_origin(std::string_view origin) const;
  // Where a window loads its application page ("index.html").
  std::string page_address(std::string_view page) const;
  // The allow-list of the user scripts (the bundle, the page scripts).
  std::vector<std::string> page_patterns() const;

  // For every navigation a window's web view is asked to make.
  NavigationVerdict navigation_verdict(std::string_view uri) const;

  // Commands (own and plugin ones): only an own origin, and only from a configured window. A
  // missing Origin or "null" (sandboxed frames, data: pages) is never own.
  bool may_call_commands(const RequestSource& source) const;
  // The data schemes (localfile): only while the web view shows an own page; an Origin, where
  // the request carries one, must be an own one. Images and media of an own page send none.
  bool may_read_data(const RequestSource& source) const;

 private:
  struct DevServer {
    std::string origin;  // "http://localhost:3000"
    std::string prefix;  // "http://localhost:3000/"
    std::string host;    // "localhost"
  };
  std::optional<DevServer> dev_;
};

}  // namespace vorda::shell
