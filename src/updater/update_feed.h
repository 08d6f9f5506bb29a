#pragma once
// The update feed: the address asked for this build, and the release record it answers.

#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"
#include "support/result.h"
#include "updater/semver.h"

namespace vorda::updater {

// What this build tells the feed, and the keys it looks for in a release's `platforms`.
struct Platform {
  std::string target = "linux";
  std::string arch = "x86_64";
  std::string current_version;  // the running version ("1.3.0")
  std::string bundle_type;      // how the program was packaged ("tarball", "deb", "none")
};

// The feed address of the endpoint template: each placeholder, written "{{name}}" or
// percent-encoded, replaced by the platform's value.
std::string fill_endpoint(std::string_view endpoint, const Platform& platform);

// The configured endpoint moved onto the service base chosen at run time: an endpoint on
// `build_base` gets `api_base` in its place; any other endpoint stays as it is.
std::string on_service_base(std::string_view endpoint, std::string_view build_base,
                            std::string_view api_base);

// True for an https address (the scheme compared without regard to case).
bool is_https(std::string_view url);

struct Release {
  std::string version;
  Version semver;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // the package
  std::string signature;  // base64 of the minisign signature file
  json::Json raw;         // the record as the feed sent it
};

// The feed's answer: nothing when there is no newer release for this platform (204, or a
// version that is not newer than `current`), the release otherwise.
Result<std::optional<Release>> read_feed_answer(long status, std::string_view body,
                                                const Platform& platform, const Version& current);

}  // namespace vorda::updater
