#pragma once
// Values fixed when the program is built (CMake cache variables of config/CMakeLists.txt).

namespace vorda::config {

// The maker's domain, allowed with its subdomains by the page policy (the service base of
// support/identity.h lies below it).
inline constexpr const char* kMakerDomain = VORDA_MAKER_DOMAIN;  // "<domain>"
// The update-signing public key: base64 of a two-line minisign public-key file.
inline constexpr const char* kUpdaterPubkey = VORDA_UPDATER_PUBKEY;

}  // namespace vorda::config
