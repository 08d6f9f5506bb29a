#include "updater/minisign.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "support/files.h"

namespace vorda::updater {
namespace {

// Legacy signatures sign the file itself, so the whole file is in memory at once.
constexpr std::uint64_t kLegacyFileCap = 256ull << 20;
// A prehashed signature covers the 64-byte BLAKE2b digest of the file.
constexpr std::size_t kDigestSize = crypto_generichash_blake2b_BYTES_MAX;
// Large enough that the system calls cost nothing beside the hashing, small enough to stay in the
// processor's cache.
constexpr std::size_t kReadPiece = 256 << 10;

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The lines of a file, each ended by a line feed (a final one may lack it); a carriage return
// before the line feed is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& key,
                    const std::array<std::uint8_t, 64>& signature, std::string_view message) {
  PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
               &EVP_PKEY_free);
  MdCtxPtr ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// libsodium picks its fastest BLAKE2b (AVX2 where the processor has it) in sodium_init; before
// that it runs the portable code.
bool sodium_ready() {
  static const bool ready = ::sodium_init() >= 0;
  return ready;
}

// Reads the file a piece at a time, so a package of any size costs one buffer of memory.
Result<std::string> blake2b_file(const std::filesystem::path& file) {
  if (!sodium_ready()) return err("BLAKE2b-512 is not available");
  auto fd = files::open_fd(file, O_RDONLY);
  if (!fd) return err(fmt::format("failed to read the update package: {}", fd.error()));
  ::posix_fadvise(fd->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  crypto_generichash_blake2b_state state;
  crypto_generichash_blake2b_init(&state, nullptr, 0, kDigestSize);
  std::vector<unsigned char> buffer(kReadPiece);
  for (;;) {
    ssize_t n = ::read(fd->get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return err(fmt::format("failed to read the update package: {}", files::errno_text(errno)));
    if (n == 0) break;
    crypto_generichash_blake2b_update(&state, buffer.data(), static_cast<std::size_t>(n));
  }
  std::string digest(kDigestSize, '\0');
  crypto_generichash_blake2b_final(&state, reinterpret_cast<unsigned char*>(digest.data()),
                                   digest.size());
  return digest;
}

Result<std::string> blake2b_bytes(std::string_view data) {
  if (!sodium_ready()) return err("BLAKE2b-512 is not available");
  std::string digest(kDigestSize, '\0');
  crypto_generichash_blake2b(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                             reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                             nullptr, 0);
  return digest;
}

// The signed message is the file, or its digest for a prehashed signature; `message` gives it.
template <class Message>
Result<std::string> verify_with(const PublicKey& key, const Signature& signature,
                                Message&& message) {
  if (signature.key_id != key.key_id)
    return err(
        fmt::format("the update signature was made with the key {}, not with the configured key {}",
                    key_id_text(signature.key_id), key_id_text(key.key_id)));
  auto signed_message = message();
  if (!signed_message) return signed_message;
  if (!ed25519_verify(key.key, signature.signature, *signed_message))
    return err("the update signature does not match the update package");
  std::string global(reinterpret_cast<const char*>(signature.signature.data()),
                     signature.signature.size());
  global += signature.trusted_comment;
  if (!ed25519_verify(key.key, signature.global_signature, global))
    return err("the trusted comment of the update signature does not match its signature");
  return signature.trusted_comment;
}

// The value of a character of the standard alphabet; -1 for any other.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  // One text for each byte string: whole quanta of the standard alphabet, "=" only as the last
  // one or two characters, and the bits the padding leaves over zero. A looser reader would take
  // "QR==" for "QQ==" or read on after padding in the middle of the text.
  if (text.size() % 4 != 0) return err("invalid base64 text");
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::size_t digits = text.size() - padding;
  std::string out;
  out.reserve(digits / 4 * 3 + 2);
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int value = base64_value(text[i]);
    if (value < 0) return err("invalid base64 text");
    bits = bits << 6 | static_cast<std::uint32_t>(value);
    if (i % 4 == 3) {
      out += static_cast<char>(bits >> 16 & 0xFF);
      out += static_cast<char>(bits >> 8 & 0xFF);
      out += static_cast<char>(bits & 0xFF);
      bits = 0;
    }
  }
  if (padding == 2) {  // two digits: one byte, four bits over
    if (bits & 0xF) return err("invalid base64 text");
    out += static_cast<char>(bits >> 4 & 0xFF);
  } else if (padding == 1) {  // three digits: two bytes, two bits over
    if (bits & 0x3) return err("invalid base64 text");
    out += static_cast<char>(bits >> 10 & 0xFF);
    out += static_cast<char>(bits >> 2 & 0xFF);
  }
  return out;
}

Result<PublicKey> parse_public_key(std::string_view base64_file) {
  auto file = decode_base64(base64_file);
  if (!file) return err(fmt::format("invalid updater public key: {}", file.error()));
  auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
    return err("invalid updater public key: not a minisign public-key file");
  auto raw = decode_base64(lines[1]);
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return err("invalid updater public key: not an Ed25519 minisign key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view base64_file) {
  auto file = decode_base64(base64_file);
  if (!file) return err(fmt::format("invalid update signature: {}", file.error()));
  auto lines = lines_of(*file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix))
    return err("invalid update signature: not a minisign signature file");
  auto raw = decode_base64(lines[1]);
  if (!raw || raw->size() != 74) return err("invalid update signature: wrong signature length");
  Signature s;
  if (raw->compare(0, 2, "ED") == 0)
    s.prehashed = true;
  else if (raw->compare(0, 2, "Ed") != 0)
    return err("invalid update signature: unknown signature algorithm");
  std::memcpy(s.key_id.data(), raw->data() + 2, 8);
  std::memcpy(s.signature.data(), raw->data() + 10, 64);
  s.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64)
    return err("invalid update signature: wrong global signature length");
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

std::string key_id_text(const KeyId& id) {
  std::string text;
  for (auto it = id.rbegin(); it != id.rend(); ++it) text += fmt::format("{:02X}", *it);
  return text;
}

Result<std::string> verify_file(const PublicKey& key, const Signature& signature,
                                const std::filesystem::path& file) {
  return verify_with(key, signature, [&]() -> Result<std::string> {
    if (signature.prehashed) return blake2b_file(file);
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    if (ec) return err(fmt::format("failed to read the update package: {}", ec.message()));
    if (size > kLegacyFileCap)
      return err("the update package is too large for a legacy (not prehashed) signature");
    auto bytes = files::read_file(file);
    if (!bytes) return err(fmt::format("failed to read the update package: {}", bytes.error()));
    return std::move(*bytes);
  });
}

Result<std::string> verify_bytes(const PublicKey& key, const Signature& signature,
                                 std::string_view data) {
  return verify_with(key, signature, [&]() -> Result<std::string> {
    if (signature.prehashed) return blake2b_bytes(data);
    return std::string(data);
  });
}

Result<std::optional<std::string>> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  std::optional<std::string> version;
  while (true) {
    auto tab = trusted_comment.find('\t');
    auto field = trusted_comment.substr(0, tab);
    if (field.starts_with(kField)) {
      if (version) return err("the update signature names more than one version");
      version = std::string(field.substr(kField.size()));
    }
    if (tab == std::string_view::npos) break;
    trusted_comment.remove_prefix(tab + 1);
  }
  return version;
}

}  // namespace vorda::updater
