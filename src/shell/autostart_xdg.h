#pragma once
// Start with the log-on through an XDG autostart entry:
// `$XDG_CONFIG_HOME/autostart/<identifier>.desktop` running `<program> <args...>`.
// May be called from any thread; calls must not overlap.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/autostart.h"
#include "shell/process_control.h"

namespace vorda::shell {

class XdgAutostart : public Autostart {
 public:
  XdgAutostart(std::filesystem::path autostart_dir, std::string identifier, std::string name,
               std::filesystem::path program, std::vector<std::string> args);

  // Writes the entry (replacing one that is there).
  Status enable() override;
  // True when the entry exists and is not hidden (a hidden entry counts as removed).
  Result<bool> is_enabled() override;
  // Removes the entry.
  Status disable() override;

  const std::filesystem::path& entry_path() const { return entry_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path entry_;
  std::string name_;
  std::filesystem::path program_;
  std::vector<std::string> args_;
};

// The program's own entry: `program` with `--minimized`, in the XDG configuration folder
// ($XDG_CONFIG_HOME, else ~/.config). Start-up names the program that outlives updates (for an
// installed tarball version, `current`'s); by default, this executable.
std::unique_ptr<XdgAutostart> make_xdg_autostart(const std::string& identifier,
                                                 const std::string& name,
                                                 std::filesystem::path program = running_program());

}  // namespace vorda::shell
