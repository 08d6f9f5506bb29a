/*
 * Writes desktop entry text through two layers of escaping and recognizes entries by running the
 * same writer. Arguments are first quoted into an Exec value; that value then goes, like the
 * others, through string escaping as the lines are joined, so a backslash from the first layer is
 * doubled by the second. The check for a program compares whole written lines instead of parsing,
 * so a change to either escaping also changes which existing files it recognizes.
 */
#include "shell/desktop_entry.h"

#include <algorithm>

#include "support/identity.h"
#include "support/xdg.h"

namespace vorda::shell {
namespace {

bool needs_quotes(std::string_view arg) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  // An empty argument would vanish between two blanks without quotes.
  return arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
}

void append_argument(const ExecArgument& arg, std::string& out) {
  const bool quoted = arg.always_quoted || needs_quotes(arg.text);
  if (quoted) out += '"';
  for (char c : arg.text) {
    // Escapes apply only inside quotes, which loses nothing, since these four characters are all
    // reserved and force quoting. For example, a$b becomes "a\$b" here and "a\\$b" in the file.
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  if (quoted) out += '"';
}

void append_value(std::string_view value, std::string& out) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    switch (value[i]) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out += value[i];
    }
  }
}

}  // namespace

std::string desktop_exec(const std::vector<ExecArgument>& arguments) {
  std::string exec;
  for (const auto& arg : arguments) {
    if (!exec.empty()) exec += ' ';
    append_argument(arg, exec);
  }
  return exec;
}

std::string desktop_entry_text(const std::vector<DesktopEntryKey>& keys) {
  std::string text = "[Desktop Entry]\n";
  for (const auto& [key, value] : keys) {
    text += key;
    text += '=';
    append_value(value, text);
    text += '\n';
  }
  return text;
}

std::string application_entry_text(std::string_view name, std::string_view exec,
                                   const std::vector<DesktopEntryKey>& extra) {
  std::vector<DesktopEntryKey> keys{
      {"Type", "Application"},
      {"Version", "1.4"},
      {"Name", std::string(name)},
      {"Comment", "Offline-capable disaster preparedness mapping"},
      {"Keywords", "Map;Offline;Disaster;Emergency;Preparedness;Route;"},
      {"Exec", std::string(exec)},
      {"Icon", identity::kIdentifier},
      {"Terminal", "false"},
      {"Categories", "Utility;Maps;"},
      {"StartupNotify", "true"},
      {"StartupWMClass", identity::kIdentifier},
  };
  keys.insert(keys.end(), extra.begin(), extra.end());
  return desktop_entry_text(keys);
}

DesktopEntryKey try_exec_key(const std::filesystem::path& program) {
  return {"TryExec", program.string()};
}

bool entry_starts_program(std::string_view text, const std::filesystem::path& program) {
  // Each line as this writer puts it into a file, without the group line and the line end.
  auto written = [](const DesktopEntryKey& key) {
    const auto file = desktop_entry_text({key});
    // Skips the group line; a line break inside the value was escaped, so exactly one line
    // remains.
    const auto start = file.find('\n') + 1;
    return file.substr(start, file.size() - start - 1);
  };
  const std::string try_exec = written(try_exec_key(program));
  // The program alone, or followed by its arguments.
  std::vector<std::string> execs;
  // Both forms are tried because the entry may have been written with always_quoted set or not.
  for (bool quoted : {false, true})
    execs.push_back(written({"Exec", desktop_exec({{program.string(), quoted}})}));
  while (!text.empty()) {
    const auto end = std::min(text.find('\n'), text.size());
    const auto line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line == try_exec) return true;
    // The blank keeps /opt/app from matching a line that runs /opt/app2.
    for (const auto& exec : execs)
      if (line == exec || line.starts_with(exec + ' ')) return true;
  }
  return false;
}

std::filesystem::path autostart_folder() { return xdg::base(xdg::Base::Config) / "autostart"; }

}  // namespace vorda::shell
