/*
 * Makes a random Ed25519 key pair with a random 8-byte id and writes its public key and signatures
 * as minisign text. A signature file is built in two steps: the data or its digest is signed
 * first, then that signature together with the trusted comment. The key id goes into both the
 * public key line and the signature line, which is how a reader matches them. The base64 forms
 * encode the finished text once more, so the inner lines end up encoded twice.
 */
#include "signing_key.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace vorda::updater_test {
namespace {

EVP_PKEY* as_pkey(void* p) { return static_cast<EVP_PKEY*>(p); }

std::string blake2b(std::string_view data) {
  std::string digest(64, '\0');
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &size,
             EVP_blake2b512(), nullptr);
  return digest;
}

}  // namespace

std::string base64(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes. A 74-byte signature line (2 + 8 + 64) needs 100 + 1; the resize below
  // drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

SigningKey::SigningKey() {
  pkey_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!pkey_) throw std::runtime_error("Ed25519 key generation failed");
  RAND_bytes(key_id.data(), static_cast<int>(key_id.size()));
}

SigningKey::~SigningKey() { EVP_PKEY_free(as_pkey(pkey_)); }

std::string SigningKey::public_key_file() const {
  std::string raw(32, '\0');
  std::size_t size = raw.size();
  EVP_PKEY_get_raw_public_key(as_pkey(pkey_), reinterpret_cast<unsigned char*>(raw.data()), &size);
  std::string id_text;
  // The id is printed from its last byte to its first, as a little-endian number: bytes 01 02 ...
  // 08 read 0807060504030201.
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) id_text += fmt::format("{:02X}", *it);
  std::string line = "Ed" + std::string(key_id.begin(), key_id.end()) + raw;
  return fmt::format("untrusted comment: minisign public key {}\n{}\n", id_text, base64(line));
}

std::string SigningKey::public_key_base64() const { return base64(public_key_file()); }

std::string SigningKey::sign(std::string_view message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string signature(64, '\0');
  std::size_t size = signature.size();
  // No digest is named because Ed25519 hashes internally and takes the message in one call.
  EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, as_pkey(pkey_));
  EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                 reinterpret_cast<const unsigned char*>(message.data()), message.size());
  return signature;
}

std::string SigningKey::signature_file(std::string_view data, const SignatureParts& parts) const {
  std::string signature = sign(parts.algorithm == "ED" ? blake2b(data) : std::string(data));
  // Covers the raw 64 signature bytes followed by the trusted comment, so a change to either
  // spoils it. The untrusted comment is covered by neither signature.
  std::string global = sign(signature + parts.trusted_comment);
  std::string line = parts.algorithm + std::string(key_id.begin(), key_id.end()) + signature;
  return fmt::format("untrusted comment: {}\n{}\ntrusted comment: {}\n{}\n",
                     parts.untrusted_comment, base64(line), parts.trusted_comment, base64(global));
}

std::string SigningKey::signature_base64(std::string_view data, const SignatureParts& parts) const {
  return base64(signature_file(data, parts));
}

}  // namespace vorda::updater_test
