#pragma once
// Release versions, compared by semantic-versioning precedence (build metadata ignored).

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorda::updater {

struct Version {
  unsigned long major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // the dot-separated identifiers after '-'
  std::string text;                     // as written
};

// MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD] with no leading zeros; anything else is nothing.
std::optional<Version> parse_version(std::string_view text);

// Precedence: a pre-release sorts before its release; identifiers compare numerically when
// both are numbers, numbers before words.
std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace vorda::updater
