#include "shell/credential_store_libsecret.h"

namespace vorda::shell {
namespace {

class UnavailableStore : public CredentialStore {
 public:
  Status set(const std::string&, const std::string&, const std::string&) override { return fail(); }
  Result<std::optional<std::string>> get(const std::string&, const std::string&) override {
    return fail().take_error();
  }
  Status remove(const std::string&, const std::string&) override { return fail(); }

 private:
  static Status fail() { return err("Couldn't access platform secure storage: not available"); }
};

}  // namespace

std::unique_ptr<CredentialStore> make_libsecret_store() { return std::make_unique<UnavailableStore>(); }

}  // namespace vorda::shell
