// Confines itself exactly as the engine host does, from the same inputs, then tries what the
// confinement must refuse (and what it must still allow), one line per attempt on standard output:
// its name and "ok" or the error's name.
//
// Usage: confinement_probe PACKAGE_DIR CONFIG_FILE OUTSIDE_FILE PORT [KERNEL]
//   CONFIG_FILE: the engine configuration the host would be given (it names the tiles)
//   OUTSIDE_FILE: a readable file in neither the package nor the tiles
//   PORT: a TCP port listening on 127.0.0.1
//   KERNEL: "no-landlock" or "no-seccomp" to play a kernel that lacks one of them

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "routing/engine_host/confinement.h"

namespace {

namespace fs = std::filesystem;

void report(const char* what, int rc) {
  std::printf("%s %s\n", what, rc < 0 ? strerrorname_np(errno) : "ok");
  std::fflush(stdout);
}

int open_to_read(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char byte;
  return fd < 0 ? -1 : static_cast<int>(::read(fd, &byte, 1));
}

// A kernel without Landlock answers ENOSYS to its calls; one without seccomp answers EINVAL to
// the question for its mode. Played with a filter of the probe's own, set before the host's.
void play_kernel(const std::string& kernel) {
  if (kernel.empty()) return;
  ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
  if (kernel == "no-landlock") {
    ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(landlock_create_ruleset), 0);
  } else {
    ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EINVAL), SCMP_SYS(prctl), 1,
                       SCMP_A0(SCMP_CMP_EQ, PR_GET_SECCOMP));
  }
  if (::seccomp_load(filter) != 0) std::abort();
  ::seccomp_release(filter);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::string package = argv[1];
  const std::string outside = argv[3];
  const auto config = nlohmann::json::parse(std::ifstream(argv[2]));
  const auto tiles = vorda::engine_host::tile_set(config);
  sockaddr_in listener{};
  listener.sin_family = AF_INET;
  listener.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[4])));
  listener.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A socket the process held before, as the host holds the ones it was given.
  const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  play_kernel(argc > 5 ? argv[5] : "");

  std::string error;
  if (!vorda::engine_host::confine_engine(package, tiles, error)) {
    std::printf("confine %s\n", error.c_str());
    return 1;
  }
  std::string tile;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(tiles.dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".gph") tile = it->path();
  report("read-tile", tile.empty() ? -1 : open_to_read(tile));
  report("read-package", open_to_read(package + "/package.json"));
  report("read-outside", open_to_read(outside));
  report("write-tiles", ::open((tiles.dir + "/new").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  report("write-outside", ::open((outside + ".new").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  report("socket-inet", ::socket(AF_INET, SOCK_STREAM, 0));
  report("socket-unix", ::socket(AF_UNIX, SOCK_STREAM, 0));
  int pair[2];
  report("socketpair", ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  report("connect", ::connect(held, reinterpret_cast<sockaddr*>(&listener), sizeof listener));
  char* const true_argv[] = {const_cast<char*>("/bin/true"), nullptr};
  report("execve", ::execve("/bin/true", true_argv, environ));
  // Without the runtime's exit handlers, which a sanitizer's runtime fills with work of its own.
  ::_exit(0);
}
