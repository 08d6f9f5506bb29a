/*
 * Gathers what pages can ask about the system from the release files, uname, gethostname and the
 * environment, and shapes the facts as JSON.
 */
#include "shell/plugins/os_facts.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

namespace vorda::shell::plugins {
namespace {

std::string os_version(const struct utsname& names) {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("VERSION_ID=", 0) != 0) continue;
      // 11 is the length of "VERSION_ID="; VERSION_ID="24.04" gives 24.04. The second file is
      // tried only if the first has no such line, then the kernel's release serves.
      std::string value = line.substr(11);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return value;
    }
  }
  return names.release;
}

}  // namespace

OsFacts os_facts() {
  struct utsname names {};
  uname(&names);
  return {"linux", "linux", "unix", os_version(names), names.machine, "\n", ""};
}

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte is held back from the zeroed buffer, so a cut name still ends in a zero.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::optional<std::string> locale_tag_of(const std::string& posix_locale) {
  // language[_territory][.codeset][@modifier]
  std::string tag = posix_locale.substr(0, posix_locale.find_first_of(".@"));
  if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
  // de_DE.UTF-8 was cut to de_DE above and becomes de-DE here.
  for (char& c : tag)
    if (c == '_') c = '-';
  return tag;
}

std::optional<std::string> locale_tag() {
  // The first variable that is not empty decides, even when it yields none: LC_ALL=C hides a LANG
  // of de_DE.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* v = std::getenv(variable); v && *v) return locale_tag_of(v);
  return std::nullopt;
}

json::Json os_facts_object(const OsFacts& f) {
  return {{"type", f.os_type},
          {"platform", f.platform},
          {"family", f.family},
          {"version", f.version},
          {"arch", f.arch},
          {"eol", f.eol},
          {"exeExtension", f.exe_extension}};
}

}  // namespace vorda::shell::plugins
