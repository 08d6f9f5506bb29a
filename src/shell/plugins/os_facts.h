#pragma once
// The operating-system facts that pages read: as a script before the page runs, and through the
// os plugin's operations.

#include <optional>
#include <string>

#include "support/json.h"

namespace vorda::shell::plugins {

struct OsFacts {
  std::string os_type;   // "linux"
  std::string platform;  // "linux"
  std::string family;    // "unix"
  std::string version;   // VERSION_ID of os-release, else the kernel release
  std::string arch;      // the machine, as uname says ("x86_64")
  std::string eol;
  std::string exe_extension;
};

OsFacts os_facts();
std::string host_name();
// The user's locale as a BCP 47 tag ("en-US") from LC_ALL, LC_MESSAGES or LANG; nullopt for the
// C and POSIX locales or none set.
std::optional<std::string> locale_tag();
// "C" and "POSIX" name no language.
std::optional<std::string> locale_tag_of(const std::string& posix_locale);

// The object that pages get as window.__VORDA__.os.
json::Json os_facts_object(const OsFacts& facts);

}  // namespace vorda::shell::plugins
