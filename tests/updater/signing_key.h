#pragma once
// A throwaway minisign signing pair made with OpenSSL, and signature files written the way the
// minisign tool writes them, so tests can sign packages and then spoil one piece at a time.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorda::updater_test {

struct SignatureParts {
  std::string algorithm = "ED";  // "Ed" signs the data, "ED" its BLAKE2b-512 digest
  std::string trusted_comment;
  std::string untrusted_comment = "signature from minisign secret key";
};

class SigningKey {
 public:
  SigningKey();
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  // The public-key file in base64, as the updater settings hold it.
  std::string public_key_base64() const;
  // The public-key file itself (two lines), as the minisign tool reads it.
  std::string public_key_file() const;
  // A signature file (four lines) over `data`.
  std::string signature_file(std::string_view data, const SignatureParts& parts) const;
  // Its base64 form, as the update feed carries it.
  std::string signature_base64(std::string_view data, const SignatureParts& parts) const;

  std::array<std::uint8_t, 8> key_id{};

 private:
  std::string sign(std::string_view message) const;
  void* pkey_ = nullptr;  // EVP_PKEY
};

std::string base64(std::string_view bytes);

}  // namespace vorda::updater_test
