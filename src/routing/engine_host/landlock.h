#pragma once
// Landlock through its three system calls, which Debian 12 wraps in no library. The rights a rule
// set handles grow with the kernel's ABI version; a rule set here handles every right the running
// kernel knows, so whatever no rule allows is refused, on an old kernel as on a new one.

#include <string>

namespace vorda::engine_host::landlock {

// The kernel's Landlock ABI version; 0 when it has none (not built in, or not enabled at boot).
int abi_version();

class Ruleset {
 public:
  // A rule set for ABI `abi` (at least 1): files and folders, and from ABI 4 on TCP binds and
  // connects, from ABI 6 on abstract Unix sockets and signals outside the process's own domain.
  explicit Ruleset(int abi);
  ~Ruleset();
  Ruleset(const Ruleset&) = delete;
  Ruleset& operator=(const Ruleset&) = delete;

  // False with `error` set when the kernel refused the rule set.
  bool ok(std::string& error) const;

  // Lets the process read `path`: a folder with all beneath it, or a single file.
  bool allow_reading(const std::string& path, std::string& error);

  // Confines the calling thread, and every thread and process it starts from now on. The process
  // must have no other thread, and must have given up new privileges.
  bool restrict_self(std::string& error);

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace vorda::engine_host::landlock
