#include "shell/desktop_entry.h"

#include "support/identity.h"

namespace vorda::shell {
namespace {

bool needs_quotes(std::string_view arg) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  return arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
}

void append_argument(const ExecArgument& arg, std::string& out) {
  const bool quoted = arg.always_quoted || needs_quotes(arg.text);
  if (quoted) out += '"';
  for (char c : arg.text) {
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

std::string desktop_exec(const std::vector<ExecArgument>& arguments, std::string_view field_code) {
  std::string exec;
  for (const auto& arg : arguments) {
    if (!exec.empty()) exec += ' ';
    append_argument(arg, exec);
  }
  if (!field_code.empty()) {
    if (!exec.empty()) exec += ' ';
    exec += field_code;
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
      {"Exec", std::string(exec)},
      {"Icon", identity::kIdentifier},
      {"Terminal", "false"},
      {"Categories", "Utility;Maps;"},
      {"StartupWMClass", identity::kIdentifier},
  };
  keys.insert(keys.end(), extra.begin(), extra.end());
  return desktop_entry_text(keys);
}

}  // namespace vorda::shell
