#pragma once
// Debian's desktop-file-validate run over a desktop entry the program wrote.

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vorda::testkit {

inline bool have_desktop_file_validate() {
  return std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0;
}

struct Validation {
  bool passed = false;
  std::string output;  // the tool's complaints, hints included
};

// Runs the tool without a shell, so that the entry's path may hold any character.
inline Validation desktop_file_validate(const std::filesystem::path& entry) {
  int out[2];
  if (::pipe(out) != 0) return {false, "pipe failed"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execlp("desktop-file-validate", "desktop-file-validate", entry.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  Validation result;
  std::array<char, 4096> buffer;
  for (ssize_t n; (n = ::read(out[0], buffer.data(), buffer.size())) > 0;)
    result.output.append(buffer.data(), static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return {false, "could not run the tool"};
  result.passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

}  // namespace vorda::testkit
