#pragma once
// The content-security policy of every page (the shell adds each page's script hashes).

#include <string>

namespace vorda::config {

// Seven directives joined by "; ", ending with ";".
std::string content_security_policy();

}  // namespace vorda::config
