/*
 * Checks the engine host's confinement on the running kernel in two ways. The first test starts
 * the probe program as a child for each played kernel and compares its output, messages and exit
 * status with what that kernel should give, while a Listener in this process sees for itself
 * whether a connection arrived. The expectations follow the Landlock ABI found at run time, and
 * without Landlock the test is skipped. The second test routes through the real engine host and
 * then reads that process's state from /proc.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "routing/engine.h"
#include "routing/engine_config.h"
#include "routing/engine_host/landlock.h"
#include "testkit/files.h"
#include "testkit/test_app.h"
#include "town_tiles.h"

// POSIX leaves this declaration to the program; posix_spawn below needs it to hand the child this
// process's environment.
extern char** environ;

namespace vorda::routing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testkit::read_file;
using testkit::TempDir;

// A TCP listener on loopback, to see whether anything connected.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one at bind and getsockname reads it back;
    // parallel runs cannot collide on a fixed number.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      ADD_FAILURE() << "no loopback listener";
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  // A connection waiting in the listen queue makes the socket readable, so no accept is needed.
  // The zero timeout returns at once, which is enough because the probe has already ended when
  // this is asked.
  bool connected() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// `status` is the raw value from waitpid. If the probe never starts it stays -1, for which
// WIFEXITED is false, so the test fails.
struct Probe {
  int status = -1;
  std::string out, err;
};

// The probe confined as the host confines itself over `data`'s tiles, with the package the host
// of this build loads and the configuration the program gives it.
Probe run_probe(const fs::path& folder, const fs::path& data, const fs::path& outside, int port,
                const std::string& kernel) {
  EngineConfig config =
      *engine_config_from_json(engine_config_text((data / "routing-tiles").string()));
  add_missing_service_limits(config.tree);
  testkit::write_file(folder / "config.json", json::dump(config.tree));
  const std::string out = (folder / "out").string(), err = (folder / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output goes to files, not pipes: nobody has to drain them, so waiting for the child cannot
  // block on a full pipe.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The order is the one the probe reads from its argv. An empty kernel is still passed as an
  // argument, and the probe then plays nothing.
  std::string arguments[] = {VORDA_ROUTING_CONFINEMENT_PROBE,
                             VORDA_ENGINE_PACKAGE_DIR,
                             (folder / "config.json").string(),
                             outside.string(),
                             std::to_string(port),
                             kernel};
  std::vector<char*> argv;
  // These pointers lead into the strings of `arguments`, which must stay unchanged until the child
  // is started.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  Probe probe;
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
    ::waitpid(pid, &probe.status, 0);
  posix_spawn_file_actions_destroy(&actions);
  // Read only after the wait, when the probe has written everything.
  probe.out = read_file(out);
  probe.err = read_file(err);
  return probe;
}

TEST(EngineHostConfinement, RefusesFilesOutsideConnectionsAndProgramsWhereTheKernelCan) {
  const int abi = engine_host::landlock::abi_version();
  if (abi == 0) GTEST_SKIP() << "this kernel has no Landlock";
  // Reads of the package and the tiles are allowed; the rest is what the engine has no business
  // doing.
  const std::string allowed = "read-tile ok\nread-package ok\n";
  // The error's name tells which layer refused: seccomp answers EPERM, Landlock EACCES. That is
  // why execve gives EPERM here but EACCES once seccomp is missing.
  const std::string sockets_refused =
      "socket-inet EPERM\nsocket-unix EPERM\nsocketpair EPERM\nconnect EPERM\nexecve EPERM\n";
  const std::string files_refused =
      "read-outside EACCES\nwrite-tiles EACCES\nwrite-outside EACCES\n";
  // `connects` is what the Listener should see, apart from what the probe reports. Without seccomp
  // an ABI of 3 lets the connection through and an ABI of 4 does not.
  struct Case {
    const char* kernel;
    std::string out;
    std::string err;
    bool connects;
  } cases[] = {
      {"", allowed + files_refused + sockets_refused, "", false},
      {"no-landlock",
       allowed + "read-outside ok\nwrite-tiles ok\nwrite-outside ok\n" + sockets_refused,
       "engine host: this kernel has no Landlock: the routing engine may read any file of the "
       "user\n",
       false},
      // Landlock refuses starting programs too, and from ABI 4 on TCP connects.
      {"no-seccomp",
       allowed + files_refused + "socket-inet ok\nsocket-unix ok\nsocketpair ok\n" +
           (abi >= 4 ? "connect EACCES\n" : "connect ok\n") + "execve EACCES\n",
       "engine host: this kernel has no seccomp: the routing engine may open connections and "
       "start programs\n",
       abi < 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kernel);
    // Where Landlock is missing the probe really creates files among the tiles and next to
    // outside.txt, so each case gets a fresh folder and its own copy of the town data.
    TempDir dir;
    const fs::path data = testing::copy_town_data_root(dir.path());
    const fs::path outside = dir.path() / "outside.txt";
    testkit::write_file(outside, "not the engine's");
    Listener listener;
    const Probe probe = run_probe(dir.path(), data, outside, listener.port(), c.kernel);
    EXPECT_EQ(probe.out, c.out);
    EXPECT_EQ(probe.err, c.err);
    EXPECT_TRUE(WIFEXITED(probe.status) && WEXITSTATUS(probe.status) == 0) << probe.status;
    EXPECT_EQ(listener.connected(), c.connects);
  }
}

// The engine host's own process, a child of this one.
pid_t engine_host_pid() {
  // The kernel lists children under the thread that started them, so every thread of this process
  // has to be looked at.
  for (const auto& task : fs::directory_iterator("/proc/self/task"))
    for (std::istringstream children(read_file(task.path() / "children")); !children.eof();) {
      pid_t pid = 0;
      // The list ends in a space, so the last read finds no number and stops the loop here.
      if (!(children >> pid)) break;
      // A child may be gone by the time its link is read; the error code makes that a skipped
      // entry instead of an exception.
      std::error_code ec;
      const fs::path exe = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec);
      if (!ec && exe.filename() == "vorda-doro-engine-host") return pid;
    }
  return 0;
}

TEST(EngineHostConfinement, TheHostRoutesConfined) {
  const fs::path tiles = testing::town_data_root() / "routing-tiles";
  auto actor = engine_actor_new(*engine_config_from_json(engine_config_text(tiles.string())));
  ASSERT_TRUE(actor.ok()) << actor.error();
  auto options = engine_request_to_options(
      R"({"costing":"auto","locations":[{"lat":50.0,"lon":10.0},{"lat":50.01,"lon":10.018}]})",
      kActionRoute);
  auto answer = engine_act(**actor, *options);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->bytes.rfind(R"({"trip":)", 0), 0u);
  // Looked up after the route, so the state read below belongs to a host that has already loaded
  // the tiles and answered.
  const pid_t host = engine_host_pid();
  ASSERT_NE(host, 0);
  const std::string status = read_file(fs::path("/proc") / std::to_string(host) / "status");
  // The newlines on both sides tie the match to one whole line. Seccomp mode 2 means that a filter
  // is installed.
  EXPECT_THAT(status, HasSubstr("\nNoNewPrivs:\t1\n"));
  EXPECT_THAT(status, HasSubstr("\nSeccomp:\t2\n"));
}

}  // namespace
}  // namespace vorda::routing
