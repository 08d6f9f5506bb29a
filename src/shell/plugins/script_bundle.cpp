/*
 * Prepares the compiled-in page scripts for injection, keeping their order and writing the
 * system's facts as JSON over the placeholder.
 */
#include "shell/plugins/script_bundle.h"

#include "shell/plugins/os_facts.h"
#include "support/json.h"

namespace vorda::shell::plugins {

std::vector<std::string> page_bundles() {
  constexpr std::string_view kFacts = "__VORDA_OS_FACTS__";
  const std::string facts = json::dump(plugins::os_facts_object(plugins::os_facts()));
  std::vector<std::string> out;
  for (auto bundle : kScriptBundles) {
    std::string text(bundle);
    // A bundle without the placeholder passes through unchanged.
    if (auto at = text.find(kFacts); at != std::string::npos)
      text.replace(at, kFacts.size(), facts);
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace vorda::shell::plugins
