#pragma once
// Minisign signatures: an Ed25519 signature (checked with OpenSSL) of the file ("Ed") or of its
// BLAKE2b-512 digest ("ED", hashed with libsodium), and the global signature that binds the
// trusted comment to it.
// Only a verified trusted comment may be believed; the untrusted one is never read.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace vorda::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest of the file
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// Strict standard base64: padding required and only at the end, no white space, the bits the
// padding leaves over zero (each byte string has exactly one text).
Result<std::string> decode_base64(std::string_view text);

// A public-key file (two lines) or its base64 form, as the updater settings carry it.
Result<PublicKey> parse_public_key(std::string_view base64_file);
// A signature file (four lines) in its base64 form, as the update feed carries it.
Result<Signature> parse_signature(std::string_view base64_file);

// The key id as minisign prints it: 16 upper-case hex digits of the little-endian number.
std::string key_id_text(const KeyId& id);

// Checks the signature of the whole file and of the trusted comment; answers the verified
// trusted comment.
Result<std::string> verify_file(const PublicKey& key, const Signature& signature,
                                const std::filesystem::path& file);
Result<std::string> verify_bytes(const PublicKey& key, const Signature& signature,
                                 std::string_view data);

// The `version:<v>` field of a verified, tab-separated trusted comment: nothing when there is
// none, an error when there are several (which one was meant cannot be told).
Result<std::optional<std::string>> signed_version(std::string_view trusted_comment);

}  // namespace vorda::updater
