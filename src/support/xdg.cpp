/*
 * Finds a user's base folders from the environment, read on each call: a table pairs each kind
 * with its variable and its default below the home folder, and the variables and HOME pass the
 * same test for an absolute path.
 */
#include "support/xdg.h"

#include <cstdlib>
#include <string_view>

namespace vorda::xdg {
namespace {

const char* absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  return value && *value == '/' ? value : nullptr;
}

struct Rule {
  const char* variable;
  std::string_view below_home;
};

Rule rule(Base kind) {
  switch (kind) {
    case Base::Config:
      return {"XDG_CONFIG_HOME", ".config"};
    case Base::Data:
      return {"XDG_DATA_HOME", ".local/share"};
    case Base::Cache:
      return {"XDG_CACHE_HOME", ".cache"};
    case Base::State:
      return {"XDG_STATE_HOME", ".local/state"};
  }
  // Reached only by a value that is none of the enumerators.
  return {"XDG_CONFIG_HOME", ".config"};
}

}  // namespace

std::filesystem::path home_folder(const std::filesystem::path& fallback) {
  const char* home = absolute_variable("HOME");
  return home ? std::filesystem::path(home) : fallback;
}

std::filesystem::path base(Base kind, const std::filesystem::path& home_fallback) {
  const Rule r = rule(kind);
  if (const char* set = absolute_variable(r.variable)) return set;
  // With HOME=/home/u and no usable XDG_CACHE_HOME, the cache folder is /home/u/.cache.
  return home_folder(home_fallback) / r.below_home;
}

}  // namespace vorda::xdg
