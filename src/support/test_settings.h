#pragma once
// Settings that only tests use: they point the program's TLS clients at a throwaway CA and at
// loopback servers, and swap the update-signing key. They are compiled in only when the build
// option VORDA_TEST_SETTINGS is on (a test build); in a release package every lookup answers
// nothing, so the environment cannot redirect or re-key a user's program.

#include <optional>
#include <string>
#include <vector>

namespace vorda::test_settings {

// VORDA_TEST_CA_FILE: a PEM file of CA certificates that TLS peers are verified against.
std::optional<std::string> ca_file();
// VORDA_TEST_CONNECT_TO: comma-separated "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" entries.
std::vector<std::string> connect_to();
// VORDA_TEST_UPDATER_PUBKEY: the update-signature public key in place of the built-in one.
std::optional<std::string> updater_pubkey();

}  // namespace vorda::test_settings
