#pragma once
// Desktop entry files of the program (the autostart entry, the launcher entry of a tarball
// installation, the entry the .deb installs): the one group with its keys in the order given,
// each value escaped as a string value, and Exec lines quoted so that the launcher hands every
// argument over exactly as written.

#include <string>
#include <string_view>
#include <vector>

namespace vorda::shell {

struct ExecArgument {
  std::string text;
  // Quoted even without a reserved character (a path that may gain one later).
  bool always_quoted = false;
};

// The Exec value for `arguments` (the program first), then `field_code` ("%U", or none) as it
// stands. An argument with a reserved character, or an empty one, goes in double quotes with
// '"', '`', '$' and '\' escaped by a backslash; a '%' is written "%%" so that it starts no field
// code. desktop_entry_text adds the escapes of a string value on top.
std::string desktop_exec(const std::vector<ExecArgument>& arguments,
                         std::string_view field_code = {});

struct DesktopEntryKey {
  std::string key;
  std::string value;
};

// "[Desktop Entry]" and one "key=value" line per key, the values escaped: "\\" for a backslash,
// "\n", "\t", "\r" for those characters and "\s" for a leading blank, which readers would drop.
std::string desktop_entry_text(const std::vector<DesktopEntryKey>& keys);

// The program's own entry around its Exec line (from desktop_exec): its name, the icon of the
// icon theme named by the identifier, its categories, and the windows' class (the identifier),
// so that a dock shows the windows under this entry and with its icon. `extra` keys follow.
std::string application_entry_text(std::string_view name, std::string_view exec,
                                   const std::vector<DesktopEntryKey>& extra = {});

}  // namespace vorda::shell
