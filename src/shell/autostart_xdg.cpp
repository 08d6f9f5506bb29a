#include "shell/autostart_xdg.h"

#include <cerrno>
#include <fstream>

#include "shell/desktop_entry.h"
#include "support/files.h"

namespace vorda::shell {

namespace fs = std::filesystem;

XdgAutostart::XdgAutostart(fs::path autostart_dir, std::string identifier, std::string name,
                           fs::path program, std::vector<std::string> args)
    : dir_(std::move(autostart_dir)),
      entry_(dir_ / (identifier + ".desktop")),
      name_(std::move(name)),
      program_(std::move(program)),
      args_(std::move(args)) {}

Status XdgAutostart::enable() {
  if (!dir_.is_absolute()) return err("no configuration folder for the autostart entry");
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) return err(ec.message());
  std::vector<ExecArgument> command{{program_.string()}};
  for (const auto& a : args_) command.push_back({a});
  // TryExec: once the program is removed (a purged package, an uninstalled tarball), the session
  // starts nothing at log-on instead of failing on a missing file.
  const std::string entry =
      application_entry_text(name_, desktop_exec(command),
                             {try_exec_key(program_), {"X-GNOME-Autostart-enabled", "true"}});
  // Written beside the entry and renamed, so that a session starting meanwhile never reads half
  // an entry.
  if (auto failure = files::replace_file(entry_, entry, {.durability = files::Durability::none}))
    return err(failure->text);
  return {};
}

Status XdgAutostart::disable() {
  if (!dir_.is_absolute()) return err("no configuration folder for the autostart entry");
  std::error_code ec;
  fs::remove(entry_, ec);
  if (ec) return err(ec.message());
  return {};
}

Result<bool> XdgAutostart::is_enabled() {
  if (!dir_.is_absolute()) return err("no configuration folder for the autostart entry");
  std::error_code ec;
  if (!fs::exists(entry_, ec)) {
    if (ec) return err(ec.message());
    return false;
  }
  std::ifstream in(entry_, std::ios::binary);
  if (!in) return err(files::errno_text(errno));
  std::string line;
  while (std::getline(in, line)) {
    if (line == "Hidden=true") return false;
  }
  return true;
}

std::unique_ptr<XdgAutostart> make_xdg_autostart(const std::string& identifier,
                                                 const std::string& name, fs::path program) {
  // Without a home the folder is relative, which enable() refuses.
  return std::make_unique<XdgAutostart>(autostart_folder(), identifier, name, std::move(program),
                                        std::vector<std::string>{"--minimized"});
}

}  // namespace vorda::shell
