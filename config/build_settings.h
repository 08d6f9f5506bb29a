#pragma once
// Values fixed when the program is built (CMake cache variables of config/CMakeLists.txt).

namespace vorda::config {

// The maker's web service, as the update feed and the page policy name it.
inline constexpr const char* kServiceBase = VORDA_SERVICE_BASE;  // "https://api.<domain>"
inline constexpr const char* kMakerDomain = VORDA_MAKER_DOMAIN;  // "<domain>"
// The update-signing public key: base64 of a two-line minisign public-key file.
inline constexpr const char* kUpdaterPubkey = VORDA_UPDATER_PUBKEY;

}  // namespace vorda::config
