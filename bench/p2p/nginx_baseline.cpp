/*
 * Runs an nginx process out of a temporary folder and ties both to one object's lifetime. The
 * constructor writes the configuration, forks and polls the port until a connection succeeds. A
 * port of zero tells the caller that startup failed. Files written later go into the folder that
 * the configuration names as root, so they can be added while nginx runs.
 */
#include "nginx_baseline.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace vorda::p2p::bench {

namespace {

namespace fs = std::filesystem;

// Binds to port 0, reads back the kernel's choice and closes the socket so that nginx can bind the
// port itself. Returns 0 on failure.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

std::string nginx_program() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/local/sbin/nginx"})
    if (::access(candidate, X_OK) == 0) return candidate;
  // With a bare name, execvp() searches PATH.
  return "nginx";
}

}  // namespace

Nginx::Nginx(int workers) {
  // mkdtemp() overwrites the X's in place, so this has to be a writable array.
  char name[] = "/tmp/vorda-nginx-XXXXXX";
  if (!::mkdtemp(name)) return;
  folder_ = name;
  // The workers run as an unprivileged user: they must be able to read what they serve.
  fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(folder_ / "www");
  port_ = free_port();
  const std::string folder = folder_.string();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // nginx reads it. Doubled braces come out of fmt as single ones.
  std::ofstream(folder_ / "nginx.conf") << fmt::format(
      "worker_processes {0};\n"
      "worker_rlimit_nofile 65536;\n"
      "pid {1}/nginx.pid;\n"
      "error_log {1}/error.log warn;\n"
      "events {{ worker_connections 16384; }}\n"
      "http {{\n"
      "  access_log off;\n"
      "  sendfile on;\n"
      "  tcp_nopush on;\n"
      "  default_type application/json;\n"
      "  client_body_temp_path {1}/client_body;\n"
      "  proxy_temp_path {1}/proxy;\n"
      "  fastcgi_temp_path {1}/fastcgi;\n"
      "  uwsgi_temp_path {1}/uwsgi;\n"
      "  scgi_temp_path {1}/scgi;\n"
      "  server {{ listen 127.0.0.1:{2} backlog=4096; root {1}/www; }}\n"
      "}}\n",
      workers, folder, port_);
  const std::string program = nginx_program();
  const std::string conf = (folder_ / "nginx.conf").string();
  // "daemon off;" keeps nginx's master as our direct child, so pid_ is the process to signal and
  // wait for.
  const char* argv[] = {program.c_str(), "-p", folder.c_str(), "-c",
                        conf.c_str(),    "-g", "daemon off;",  nullptr};
  pid_ = ::fork();
  if (pid_ == 0) {
    ::execvp(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  // Waits at most about 250 x 20 ms = 5 seconds; a failed fork skips the loop.
  for (int i = 0; i < 250 && pid_ > 0; ++i) {
    if (accepts(port_)) return;
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  port_ = 0;
}

Nginx::~Nginx() {
  // Without a child pid_ is -1, and kill(-1) would signal every process we may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  // The error_code overload reports a failure without throwing, as a destructor must not throw.
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

void Nginx::put(const std::string& name, std::string_view bytes) {
  const auto path = folder_ / "www" / name;
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Sets the mode outright, so a strict umask can't keep the workers from reading the file.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
}

}  // namespace vorda::p2p::bench
