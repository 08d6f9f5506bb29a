#pragma once
// The credential store on the Secret Service (libsecret). Entries carry the attributes
// "service" and "account". Without a Secret Service on the session bus every call fails with
// "Couldn't access platform secure storage: {}"; there is no plain-file fallback.
//
// The calls are libsecret's asynchronous ones, begun and answered on a thread of the store's own.
// Each has a bound: a Secret Service that has not answered by then (one that never replies, or a
// keyring prompt left open) fails the call with "Couldn't access platform secure storage: {}".

#include <chrono>
#include <memory>

#include "shell/credential_store.h"

namespace vorda::shell {

// As long as D-Bus itself waits for one reply: a keyring prompt answered within it still works.
inline constexpr std::chrono::seconds kStoreAnswerBound{25};

std::unique_ptr<CredentialStore> make_libsecret_store(
    std::chrono::milliseconds bound = kStoreAnswerBound);

}  // namespace vorda::shell
