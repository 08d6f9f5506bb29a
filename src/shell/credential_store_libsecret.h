#pragma once
// The credential store on the Secret Service (libsecret). Entries carry the attributes
// "service" and "account". Without a Secret Service on the session bus every call fails with
// "Couldn't access platform secure storage: {}"; there is no plain-file fallback.

#include <memory>

#include "shell/credential_store.h"

namespace vorda::shell {

std::unique_ptr<CredentialStore> make_libsecret_store();

}  // namespace vorda::shell
