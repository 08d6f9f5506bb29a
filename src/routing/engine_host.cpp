#include "routing/engine_host.h"

#include "routing/engine_config.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/files.h"

extern char** environ;

namespace vorda::routing {

using json::Json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kAnswersFd = 3;
// How long a host whose input was closed may take to leave before it is killed.
constexpr std::chrono::milliseconds kExitGrace{2000};

using files::errno_text;

std::string exit_description(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal {}", WTERMSIG(status));
  return "unknown status";
}

class HostProcess final : public EngineActor {
 public:
  ~HostProcess() override { stop(); }

  Status spawn(const EngineHostOptions& options) {
    options_ = options;
    int input[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0)
      return err(fmt::format("could not start the routing engine host: {}", errno_text(errno)));
    int answers[2];
    if (::pipe2(answers, O_CLOEXEC) != 0) {
      int e = errno;
      ::close(input[0]);
      ::close(input[1]);
      return err(fmt::format("could not start the routing engine host: {}", errno_text(e)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, answers[1], kAnswersFd);
    // Sockets and files the rest of the program holds stay out of the engine's reach.
    posix_spawn_file_actions_addclosefrom_np(&actions, kAnswersFd + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::string script = options.script.string();
    std::vector<char*> argv{options_.node.data(), script.data(), nullptr};
    pid_t pid = 0;
    int rc =
        ::posix_spawnp(&pid, options_.node.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(input[1]);
    ::close(answers[1]);
    if (rc != 0) {
      ::close(input[0]);
      ::close(answers[0]);
      return err(fmt::format("could not start the routing engine host ({}): {}", options_.node,
                             errno_text(rc)));
    }
    pid_ = pid;
    stop_ = std::make_shared<const ProcessStop>(pid);
    input_ = input[0];
    answers_ = answers[0];
    return {};
  }

  // One request, one answer line. Any fault of the process kills it and fails the call.
  Result<Json> exchange(const Json& request, std::chrono::milliseconds timeout) {
    if (!alive()) return err(fault_);
    std::string line = json::dump(request);
    line.push_back('\n');
    if (auto sent = send_all(line); !sent) return fail(sent.error());
    auto answer = read_line(Clock::now() + timeout, timeout);
    if (!answer) return fail(answer.error());
    auto parsed = json::parse(*answer);
    if (!parsed || !parsed->is_object() || !parsed->contains("ok") || !(*parsed)["ok"].is_boolean())
      return fail("the routing engine gave an answer that is not one");
    return std::move(parsed.value());
  }

  Result<EngineAnswer> act(std::string_view options) override {
    auto decoded = json::parse(options);
    if (!decoded) return err(decoded.error());
    auto reply = exchange(Json{{"op", "act"}, {"options", std::move(decoded.value())}},
                          options_.answer_timeout);
    if (!reply) return std::move(reply).take_error();
    const Json& r = *reply;
    if (!r["ok"].get<bool>()) return err(text_member(r, "error"));
    auto body = r.find("body");
    auto format = r.find("format");
    if (body == r.end() || !body->is_string() || format == r.end() || !format->is_number_integer())
      return fail("the routing engine gave an answer that is not one");
    // The answer line was valid JSON, so the body is valid UTF-8 text already.
    return EngineAnswer{body->get<std::string>(), format->get<int>()};
  }

  bool alive() const override { return pid_ > 0 && fault_.empty(); }
  std::shared_ptr<const ProcessStop> stop_handle() const override { return stop_; }

  Status load(const EngineConfig& config) {
    Json tree = config.tree;
    add_missing_service_limits(tree);
    auto reply =
        exchange(Json{{"op", "init"}, {"config", std::move(tree)}}, options_.start_timeout);
    if (!reply) return std::move(reply).take_error();
    if (!(*reply)["ok"].get<bool>()) return err(text_member(*reply, "error"));
    return {};
  }

 private:
  static std::string text_member(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it != object.end() && it->is_string()) return it->get<std::string>();
    return "the routing engine failed without saying why";
  }

  Status send_all(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(input_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return err(exited_text());
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  Result<std::string> read_line(Clock::time_point deadline, std::chrono::milliseconds timeout) {
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0)
        return err(fmt::format("the routing engine did not answer within {} ms", timeout.count()));
      pollfd p{answers_, POLLIN, 0};
      int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return err(
            fmt::format("reading the routing engine's answer failed: {}", errno_text(errno)));
      }
      if (ready == 0) continue;
      char chunk[65536];
      ssize_t n = ::read(answers_, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return err(
            fmt::format("reading the routing engine's answer failed: {}", errno_text(errno)));
      }
      if (n == 0) return err(exited_text());
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The process closed its end: wait briefly for it to be gone, to tell how it ended.
  std::string exited_text() {
    int status = 0;
    auto deadline = Clock::now() + kExitGrace;
    while (Clock::now() < deadline) {
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return fmt::format("the routing engine stopped unexpectedly ({})",
                           exit_description(status));
      }
      if (r < 0) break;
      ::usleep(10000);
    }
    return "the routing engine closed its answers unexpectedly";
  }

  Error fail(std::string text) {
    fault_ = text;
    kill_now();
    return err(std::move(text));
  }

  void kill_now() {
    close_fds();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
  }

  void close_fds() {
    if (input_ >= 0) ::close(input_);
    if (answers_ >= 0) ::close(answers_);
    input_ = answers_ = -1;
  }

  // Closing the host's input asks it to leave; one that does not is killed.
  void stop() {
    if (input_ >= 0) {
      ::close(input_);
      input_ = -1;
    }
    if (pid_ > 0) {
      auto deadline = Clock::now() + kExitGrace;
      while (Clock::now() < deadline) {
        pid_t r = ::waitpid(pid_, nullptr, WNOHANG);
        if (r == pid_ || r < 0) {
          pid_ = -1;
          break;
        }
        ::usleep(5000);
      }
    }
    kill_now();
  }

  EngineHostOptions options_;
  pid_t pid_ = -1;
  std::shared_ptr<const ProcessStop> stop_;
  int input_ = -1;
  int answers_ = -1;
  std::string buffer_;
  std::string fault_;
};

std::filesystem::path program_folder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

}  // namespace

std::filesystem::path default_engine_host_script() {
  if (const char* set = std::getenv(kEngineHostVariable); set && *set) return set;
  std::error_code ec;
  if (auto beside = program_folder() / "engine_host" / "host.js";
      std::filesystem::is_regular_file(beside, ec))
    return beside;
  return std::filesystem::path(VORDA_ENGINE_HOST_SOURCE_DIR) / "host.js";
}

EngineHostOptions engine_host_options_from_environment() {
  EngineHostOptions options;
  options.script = default_engine_host_script();
  return options;
}

Result<std::unique_ptr<EngineActor>> start_engine_host(const EngineConfig& config,
                                                       const EngineHostOptions& options) {
  auto host = std::make_unique<HostProcess>();
  if (auto started = host->spawn(options); !started) return std::move(started).take_error();
  if (auto loaded = host->load(config); !loaded) return std::move(loaded).take_error();
  return std::unique_ptr<EngineActor>(std::move(host));
}

Result<std::unique_ptr<EngineActor>> engine_actor_new(const EngineConfig& config) {
  return start_engine_host(config, engine_host_options_from_environment());
}

}  // namespace vorda::routing
