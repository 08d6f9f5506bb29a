/*
 * The environment is read anew on each call and nothing is cached; one helper reads it for all
 * three settings, and the list of connections is then split at commas.
 */
#include "support/test_settings.h"

#include <cstdlib>
#include <string_view>

namespace vorda::test_settings {
namespace {

std::optional<std::string> lookup([[maybe_unused]] const char* name) {
#ifdef VORDA_TEST_SETTINGS
  const char* value = std::getenv(name);
  // A variable set to the empty string counts as unset, so callers see no empty value.
  if (value && *value) return std::string(value);
#endif
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ca_file() { return lookup("VORDA_TEST_CA_FILE"); }

std::vector<std::string> connect_to() {
  std::vector<std::string> entries;
  auto text = lookup("VORDA_TEST_CONNECT_TO");
  if (!text) return entries;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    auto entry = rest.substr(0, comma);
    // Empty entries are dropped: "a,,b," gives a and b.
    if (!entry.empty()) entries.emplace_back(entry);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return entries;
}

std::optional<std::string> updater_pubkey() { return lookup("VORDA_TEST_UPDATER_PUBKEY"); }

}  // namespace vorda::test_settings
