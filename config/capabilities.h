#pragma once
// The scopes that the HTTP and file-system plugins apply to every call a page makes. Built into
// the context at start; read-only afterwards.

#include <string>
#include <vector>

#include "shell/scopes.h"

namespace vorda::config {

// The remote hosts that pages may reach over https, in order: the maker's domain, its
// subdomains, then the map, tile and storage providers. The page policy's connect-src and the
// HTTP scope are both made from this one list.
std::vector<std::string> remote_host_patterns();

// The record of each of the five HTTP commands (all identical): every remote host over https,
// any path; nothing denied.
shell::UrlScope http_url_scope();

// The global scope of the file-system plugin: the per-user folders of the application and
// everything below them, and everything below the program's resources; WebKit's own data and
// cache folders denied with everything below them. The core's own files and the data roots are
// kept out by the plugin's matcher itself (plugins/fs_scope.h), wherever the data root lies.
shell::PathScope fs_scope();

}  // namespace vorda::config
