#pragma once
// Values fixed when the program is built (CMake cache variables of config/CMakeLists.txt).

#include <optional>
#include <string_view>

namespace vorda::config {

// The maker's domain, allowed with its subdomains by the page policy (the service base of
// support/identity.h lies below it).
inline constexpr const char* kMakerDomain = VORDA_MAKER_DOMAIN;  // "<domain>"
// The update-signing public key: base64 of a two-line minisign public-key file.
inline constexpr const char* kUpdaterPubkey = VORDA_UPDATER_PUBKEY;

// The web interface's development server, where a development build loads its pages from:
// "http://localhost:3000/". Only a build with the option VORDA_DEV_SERVER names it; a release
// build holds no such address.
#ifdef VORDA_DEV_SERVER_URL
inline constexpr std::optional<std::string_view> kDevServerUrl = VORDA_DEV_SERVER_URL;
#else
inline constexpr std::optional<std::string_view> kDevServerUrl;
#endif

// The folder of the built web interface, whose files the build embeds as the asset table.
inline constexpr const char* kFrontendDist = VORDA_FRONTEND_DIST;

}  // namespace vorda::config
