#pragma once
// Desktop entry files of the program (the autostart entry, the launcher entry of a tarball
// installation, the entry the .deb installs): the one group with its keys in the order given,
// each value escaped as a string value, and Exec lines quoted so that the launcher hands every
// argument over exactly as written.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorda::shell {

struct ExecArgument {
  std::string text;
  // Quoted even without a reserved character (a path that may gain one later).
  bool always_quoted = false;
};

// The Exec value for `arguments` (the program first). The program reads no file or address from
// its command line, so no field code follows. An argument with a reserved character, or an empty
// one, goes in double quotes with '"', '`', '$' and '\' escaped by a backslash; a '%' is written
// "%%" so that it starts no field code. desktop_entry_text adds the escapes of a string value on
// top.
std::string desktop_exec(const std::vector<ExecArgument>& arguments);

struct DesktopEntryKey {
  std::string key;
  std::string value;
};

// "[Desktop Entry]" and one "key=value" line per key, the values escaped: "\\" for a backslash,
// "\n", "\t", "\r" for those characters and "\s" for a leading blank, which readers would drop.
std::string desktop_entry_text(const std::vector<DesktopEntryKey>& keys);

// The program's own entry around its Exec line (from desktop_exec): its name, search keywords,
// the icon of the icon theme named by the identifier, its categories, startup notification (the
// first window to map ends the launch's busy cursor, and a start that hands over to the running
// program passes its launch on), and the windows' class (the identifier), so that a dock shows
// the windows under this entry and with its icon. `extra` keys follow.
std::string application_entry_text(std::string_view name, std::string_view exec,
                                   const std::vector<DesktopEntryKey>& extra = {});

// The TryExec key for an entry that names `program` by its path: a desktop skips the entry (the
// menu shows none, the log-on starts nothing) once that file is gone.
DesktopEntryKey try_exec_key(const std::filesystem::path& program);

// Whether the entry `text` starts `program`: its TryExec names it, or its Exec line runs it
// (as desktop_exec writes it, quoted or not).
bool entry_starts_program(std::string_view text, const std::filesystem::path& program);

// The folder of the user's log-on entries: $XDG_CONFIG_HOME/autostart (else ~/.config/autostart).
std::filesystem::path autostart_folder();

}  // namespace vorda::shell
