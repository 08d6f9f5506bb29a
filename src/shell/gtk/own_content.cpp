#include "shell/gtk/own_content.h"

namespace vorda::shell::gtk {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool is_own_page(std::string_view uri) {
  return uri.substr(0, kOwnPagePrefix.size()) == kOwnPagePrefix;
}

NavigationVerdict navigation_verdict(std::string_view uri) {
  // A frame's srcdoc is the own page's own markup (and a frame never a main frame): it gets
  // the page's origin, or none when sandboxed, and never the bundle.
  if (is_own_page(uri) || uri == "about:srcdoc") return NavigationVerdict::Load;
  for (std::string_view scheme : {"http://", "https://"})
    if (uri.size() > scheme.size() && starts_with_ignoring_case(uri, scheme))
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
