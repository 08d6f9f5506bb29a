/*
 * Creates a throwaway CA and a server certificate, starts a Python HTTPS server with them and
 * points the client at it through environment variables. The two processes share a temporary
 * folder: this side writes the answers to routes.json and body files, and reads the requested
 * paths back from requests.log. The port comes once, over a pipe from the server's standard
 * output. The constructor returns only after that port has been read, so tests can send requests
 * at once.
 */
#include "tls_server.h"

#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "testkit/files.h"

extern char** environ;

namespace vorda::updater_test {
namespace {

// Runs through the shell with all output dropped, so a failure shows only the command itself.
void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("failed: " + command);
}

}  // namespace

TlsServer::TlsServer() {
  auto at = [this](const char* name) { return (dir_.path() / name).string(); };
  ca_ = at("ca.pem");
  const char* ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  run(fmt::format("openssl req -x509 {} -keyout {} -out {} -days 2 -subj /CN=Throwaway-Test-CA", ec,
                  at("ca.key"), at("ca.pem")));
  run(fmt::format("openssl req {} -keyout {} -out {} -subj /CN={}", ec, at("server.key"),
                  at("server.csr"), kServiceHost));
  // TLS clients match the host against subjectAltName, so the name in the CN alone would not be
  // enough.
  testkit::write_file(
      at("ext.cnf"),
      fmt::format("subjectAltName=DNS:{}\nbasicConstraints=CA:FALSE\n", kServiceHost));
  run(
      fmt::format("openssl x509 -req -in {} -CA {} -CAkey {} -CAcreateserial -out {} -days 2 "
                  "-extfile {}",
                  at("server.csr"), at("ca.pem"), at("ca.key"), at("server.pem"), at("ext.cnf")));
  // Both files exist before the server starts, so neither side meets a missing one before the
  // first route or request.
  testkit::write_file(at("routes.json"), "{}");
  testkit::write_file(at("requests.log"), "");

  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string script = VORDA_TLS_SERVER_SCRIPT;
  std::vector<std::string> args = {
      "python3", script, at("server.pem"), at("server.key"), at("routes.json"), at("requests.log")};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end: otherwise a server that dies without printing a port
  // would leave the read below waiting forever instead of reaching end of file.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("failed to start the TLS server");
  }
  FILE* from_server = fdopen(out[0], "r");
  // Blocks until the server prints its port as a decimal number.
  if (!from_server || std::fscanf(from_server, "%d", &port_) != 1)
    throw std::runtime_error("the TLS server did not start");
  std::fclose(from_server);

  env_.push_back(std::make_unique<testkit::ScopedEnv>("VORDA_TEST_CA_FILE", ca_.string()));
  env_.push_back(std::make_unique<testkit::ScopedEnv>(
      "VORDA_TEST_CONNECT_TO", fmt::format("{}:443:127.0.0.1:{}", kServiceHost, port_)));
  // A proxy configured on the machine must not stand between the client and the loopback server.
  for (const char* name : {"no_proxy", "NO_PROXY"})
    env_.push_back(std::make_unique<testkit::ScopedEnv>(name, "*"));
}

TlsServer::~TlsServer() {
  if (pid_ > 0) {
    // The wait reaps the child and ensures that it has ended before the members, the temporary
    // folder among them, are destroyed.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

void TlsServer::route(const std::string& path, int status, const std::string& body,
                      const std::string& type) {
  // Each call takes a new file name, so replacing a route never overwrites an earlier body. The
  // body is written before the routes.json that names it.
  auto file = dir_.path() / fmt::format("body-{}", ++bodies_);
  testkit::write_file(file, body);
  routes_[path] = {{"status", status}, {"file", file.string()}, {"type", type}};
  testkit::write_file(dir_.path() / "routes.json", json::dump(routes_));
}

std::vector<std::string> TlsServer::requests() const {
  std::vector<std::string> lines;
  std::istringstream in(testkit::read_file(dir_.path() / "requests.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void TlsServer::clear_requests() { testkit::write_file(dir_.path() / "requests.log", ""); }

std::string TlsServer::url(const std::string& path) {
  return fmt::format("https://{}{}", kServiceHost, path);
}

}  // namespace vorda::updater_test
