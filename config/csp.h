#pragma once
// The content-security policy of every page, and the policy a page is served with.

#include <span>
#include <string>
#include <string_view>

namespace vorda::config {

// Seven directives joined by "; ", ending with ";".
std::string content_security_policy();

// `policy` with `hashes` appended to the sources of its script-src directive (a script-src
// directive is added when there is none). Unchanged when `hashes` is empty.
std::string policy_with_hashes(std::string_view policy, std::span<const std::string_view> hashes);

}  // namespace vorda::config
