// Writes the desktop entry that a system package installs, with the program's one entry writer,
// so the packaged entry and the ones the program writes at run time carry the same keys.
// Usage: vorda-desktop-entry OUTPUT.desktop PROGRAM   (PROGRAM: the command on the user's PATH)

#include <cstdio>
#include <fstream>

#include "shell/desktop_entry.h"
#include "support/identity.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUTPUT.desktop PROGRAM\n", argv[0]);
    return 2;
  }
  const auto text = vorda::shell::application_entry_text(vorda::identity::kProductName,
                                                         vorda::shell::desktop_exec({{argv[2]}}));
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) {
    std::fprintf(stderr, "vorda-desktop-entry: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
