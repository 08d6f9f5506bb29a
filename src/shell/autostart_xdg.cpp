#include "shell/autostart_xdg.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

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

std::string desktop_exec_argument(const std::string& arg) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  if (arg.find_first_of(kReserved) == std::string::npos && !arg.empty()) {
    quoted = arg;
  } else {
    quoted = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
  // The Exec key is a string value: its backslashes are escaped once more, and a '%' would
  // start a field code.
  std::string out;
  for (char c : quoted) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '%')
      out += "%%";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

Status XdgAutostart::enable() {
  if (!dir_.is_absolute()) return err("no configuration folder for the autostart entry");
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) return err(ec.message());
  std::string exec = desktop_exec_argument(program_.string());
  for (const auto& a : args_) exec += " " + desktop_exec_argument(a);
  std::ostringstream entry;
  entry << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Version=1.0\n"
        << "Name=" << name_ << "\n"
        << "Exec=" << exec << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
  // Written beside the entry and renamed, so that a session starting meanwhile never reads half
  // an entry.
  if (auto failure =
          files::replace_file(entry_, entry.str(), {.durability = files::Durability::none}))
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
                                                 const std::string& name) {
  fs::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
    config = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    config = fs::path(home) / ".config";
  std::error_code ec;
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  return std::make_unique<XdgAutostart>(config / "autostart", identifier, name, program,
                                        std::vector<std::string>{"--minimized"});
}

}  // namespace vorda::shell
