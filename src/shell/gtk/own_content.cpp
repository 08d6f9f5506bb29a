#include "shell/gtk/own_content.h"

#include "support/ascii.h"

namespace vorda::shell::gtk {

bool is_own_page(std::string_view uri) {
  return uri.substr(0, kOwnPagePrefix.size()) == kOwnPagePrefix;
}

NavigationVerdict navigation_verdict(std::string_view uri) {
  // A frame's srcdoc is the own page's own markup (and a frame never a main frame): it gets
  // the page's origin, or none when sandboxed, and never the bundle.
  if (is_own_page(uri) || uri == "about:srcdoc") return NavigationVerdict::Load;
  for (std::string_view scheme : {"http://", "https://"})
    if (uri.size() > scheme.size() && ascii::istarts_with(uri, scheme))
      return NavigationVerdict::OpenInBrowser;
  return NavigationVerdict::Refuse;
}

bool may_call_commands(const RequestSource& source) {
  return source.configured_view && source.origin && *source.origin == kOwnOrigin;
}

bool may_read_data(const RequestSource& source) {
  return source.configured_view && is_own_page(source.page) &&
         (!source.origin || *source.origin == kOwnOrigin);
}

}  // namespace vorda::shell::gtk
