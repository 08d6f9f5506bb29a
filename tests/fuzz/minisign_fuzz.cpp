// Minisign public keys, signatures and trusted comments, as the settings and the update feed
// carry them. The first byte picks the reader; the rest is its text. Beyond no fault: base64 has
// exactly one text for each byte string (what is decoded encodes back to the same text); a key
// or signature that reads is made of exactly such texts; a signed version is one field of the
// comment.

#include <openssl/evp.h>

#include "fuzz_check.h"
#include "updater/minisign.h"

namespace updater = vorda::updater;

namespace {

std::string encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

void check_base64(std::string_view text) {
  const auto decoded = updater::decode_base64(text);
  if (decoded) FUZZ_CHECK(encode(*decoded) == text);
  // Every byte string's own text is read back to it.
  const auto again = updater::decode_base64(encode(text));
  FUZZ_CHECK(again.ok() && *again == text);
}

void check_key(std::string_view text) {
  const auto key = updater::parse_public_key(text);
  if (!key) return;
  FUZZ_CHECK(encode(*updater::decode_base64(text)) == text);
  const auto id = updater::key_id_text(key->key_id);
  FUZZ_CHECK(id.size() == 16 && id.find_first_not_of("0123456789ABCDEF") == std::string::npos);
}

void check_signature(std::string_view text) {
  const auto signature = updater::parse_signature(text);
  if (!signature) return;
  FUZZ_CHECK(encode(*updater::decode_base64(text)) == text);
  FUZZ_CHECK(signature->trusted_comment.find('\n') == std::string::npos);
}

void check_comment(std::string_view comment) {
  const auto version = updater::signed_version(comment);
  if (!version || !*version) return;
  const std::string field = "version:" + **version;
  std::size_t found = 0;
  for (std::size_t at = 0; at <= comment.size();) {
    const auto tab = std::min(comment.find('\t', at), comment.size());
    if (comment.substr(at, tab - at) == field) ++found;
    at = tab + 1;
  }
  FUZZ_CHECK(found == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto text = vorda::fuzz::text_of(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      check_base64(text);
      break;
    case 1:
      check_key(text);
      break;
    case 2:
      check_signature(text);
      break;
    default:
      check_comment(text);
      break;
  }
  return 0;
}
