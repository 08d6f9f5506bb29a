#include "routing/engine_host/confinement.h"

#include <seccomp.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "routing/engine_host/landlock.h"

namespace vorda::engine_host {

namespace {

namespace fs = std::filesystem;

// The system calls refused. Without socket and socketpair nothing new can connect, and connect
// is refused for the sockets the host was given. io_uring would do all of that past the filter.
constexpr int kRefused[] = {SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(connect),
                            SCMP_SYS(execve), SCMP_SYS(execveat),   SCMP_SYS(io_uring_setup)};

std::size_t thread_count() {
  std::error_code ec;
  std::size_t count = 0;
  for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec))
    ++count;
  return count;
}

// Said once, when the host confines itself, on the standard error it shares with the program's log.
void say_missing(const char* what) { std::fprintf(stderr, "engine host: %s\n", what); }

bool restrict_files(const std::string& package_dir, const TileSet& tiles, std::string& error) {
  const int abi = landlock::abi_version();
  if (abi == 0) {
    say_missing("this kernel has no Landlock: the routing engine may read any file of the user");
    return true;
  }
  // Once loaded, the engine reads only its tiles, and glibc's locale data: on its first route it
  // builds the narrative of every language it knows, each with that language's locale. Refused,
  // they are the C locale, which the English narrative the program asks for matches anyway.
  landlock::Ruleset rules(abi);
  for (const std::string& path : {package_dir, tiles.dir, tiles.extract}) {
    std::error_code ec;
    // Nothing can be read where nothing is (a configuration without a tile extract).
    if (path.empty() || !fs::exists(path, ec)) continue;
    if (!rules.allow_reading(path, error)) return false;
  }
  return rules.restrict_self(error);
}

bool refuse_sockets_and_programs(std::string& error) {
  if (::prctl(PR_GET_SECCOMP) < 0 && errno == EINVAL) {
    say_missing(
        "this kernel has no seccomp: the routing engine may open connections and start programs");
    return true;
  }
  scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
  if (!filter) {
    error = "could not set up the seccomp filter";
    return false;
  }
  int rc = ::seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
  for (int call : kRefused)
    if (rc == 0) rc = ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 0);
  if (rc == 0) rc = ::seccomp_load(filter);
  ::seccomp_release(filter);
  if (rc != 0) {
    error = std::string("could not load the seccomp filter: ") + std::strerror(-rc);
    return false;
  }
  return true;
}

}  // namespace

bool confine_engine(const std::string& package_dir, const TileSet& tiles, std::string& error) {
  // Landlock confines only the thread that asks, and the threads it starts later. (Without /proc
  // there is no count to go by.)
  if (thread_count() > 1) {
    error = "the engine started threads before the host could confine it";
  } else if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    error = std::string("could not give up new privileges: ") + std::strerror(errno);
  } else if (restrict_files(package_dir, tiles, error) && refuse_sockets_and_programs(error)) {
    return true;
  }
  error = "could not confine the engine host: " + error;
  return false;
}

}  // namespace vorda::engine_host
