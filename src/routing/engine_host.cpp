#include "routing/engine_host.h"

#include "routing/engine_config.h"
#include "routing/engine_frames.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shell/folders.h"
#include "support/files.h"

extern char** environ;

namespace vorda::routing {

using json::Json;
using Clock = std::chrono::steady_clock;

namespace {

using frames::kAnswersFd;
// The answers pipe's capacity asked for: the most an unprivileged process may set by default.
constexpr int kAnswerPipeBytes = 1 << 20;
// How long a host whose input was closed may take to leave before it is killed.
constexpr std::chrono::milliseconds kExitGrace{2000};
// How long the caller looks for the answer before it sleeps: long enough for an answer that is
// all but there (a refused request, the rest of a large answer), short enough that a processor
// the host needs is not held from it while the engine works; a route takes a millisecond or
// more, and the wake-up after it is cheap beside that.
constexpr std::chrono::microseconds kAnswerSpin{50};

using files::errno_text;

std::string exit_description(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal {}", WTERMSIG(status));
  return "unknown status";
}

// One answer frame of the host.
struct Reply {
  bool ok = false;
  int format = 0;
  std::string body;  // the answer bytes, or the engine's error text
};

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
    // Room for a long route's answer whole: with the default 64 KiB, the host waits in the middle
    // of its write until the caller has read, and each of those hand-overs costs both a wake-up.
    // A system that allows less keeps its default.
    (void)::fcntl(answers[1], F_SETPIPE_SZ, kAnswerPipeBytes);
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

    std::string program = options_.program.string();
    std::vector<char*> argv{program.data()};
    for (auto& argument : options_.arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(input[1]);
    ::close(answers[1]);
    if (rc != 0) {
      ::close(input[0]);
      ::close(answers[0]);
      return err(
          fmt::format("could not start the routing engine host ({}): {}", program, errno_text(rc)));
    }
    pid_ = pid;
    input_ = input[0];
    answers_ = answers[0];
    return {};
  }

  // One request frame, one answer frame. Any fault of the process kills it and fails the call.
  Result<Reply> exchange(std::string_view verb, std::string_view body,
                         std::chrono::milliseconds timeout) {
    if (!alive()) return err(fault_);
    if (auto sent = send_frame(frames::request_header(verb, body.size()), body); !sent)
      return fail(sent.error());
    auto reply = read_frame(Clock::now() + timeout, timeout);
    if (!reply) return fail(reply.error());
    return std::move(reply.value());
  }

  Result<EngineAnswer> act(const EngineOptions& options) override {
    const char* verb = engine_action_name(options.action);
    if (!verb) return err(fmt::format("Unsupported action: {}", options.action));
    auto reply = exchange(verb, options.request, options_.answer_timeout);
    if (!reply) return std::move(reply).take_error();
    if (!reply->ok) return err(std::move(reply->body));
    return EngineAnswer{std::move(reply->body), reply->format};
  }

  bool alive() const override { return pid_ > 0 && fault_.empty(); }
  std::shared_ptr<const EngineTag> tag() const override { return tag_; }

  Status load(const EngineConfig& config) {
    Json tree = config.tree;
    add_missing_service_limits(tree);
    auto reply = exchange(frames::kInit, json::dump(tree), options_.start_timeout);
    if (!reply) return std::move(reply).take_error();
    if (!reply->ok) return err(std::move(reply->body));
    return {};
  }

 private:
  static constexpr const char* kNotAnAnswer = "the routing engine gave an answer that is not one";

  // Header and body in one call, without joining them first.
  Status send_frame(const std::string& header, std::string_view body) {
    iovec parts[2] = {{const_cast<char*>(header.data()), header.size()},
                      {const_cast<char*>(body.data()), body.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    while (message.msg_iovlen > 0) {
      ssize_t n = ::sendmsg(input_, &message, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return err(exited_text());
      }
      auto sent = static_cast<std::size_t>(n);
      while (message.msg_iovlen > 0 && sent >= message.msg_iov->iov_len) {
        sent -= message.msg_iov->iov_len;
        ++message.msg_iov;
        --message.msg_iovlen;
      }
      if (message.msg_iovlen > 0) {
        message.msg_iov->iov_base = static_cast<char*>(message.msg_iov->iov_base) + sent;
        message.msg_iov->iov_len -= sent;
      }
    }
    return {};
  }

  // Waits until the answers can be read, or fails once the deadline has passed.
  Status wait_readable(Clock::time_point deadline, std::chrono::milliseconds timeout) {
    if (frames::readable_before(answers_, std::min(deadline, Clock::now() + kAnswerSpin)))
      return {};
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0)
        return err(fmt::format("the routing engine did not answer within {} ms", timeout.count()));
      pollfd p{answers_, POLLIN, 0};
      int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready > 0) return {};
      if (ready < 0 && errno != EINTR)
        return err(
            fmt::format("reading the routing engine's answer failed: {}", errno_text(errno)));
    }
  }

  // Reads up to `size` bytes once the answers are readable; 0 when the host closed its end.
  Result<std::size_t> read_some(char* into, std::size_t size, Clock::time_point deadline,
                                std::chrono::milliseconds timeout) {
    for (;;) {
      if (auto ready = wait_readable(deadline, timeout); !ready)
        return std::move(ready).take_error();
      ssize_t n = ::read(answers_, into, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR && errno != EAGAIN)
        return err(
            fmt::format("reading the routing engine's answer failed: {}", errno_text(errno)));
    }
  }

  Result<Reply> read_frame(Clock::time_point deadline, std::chrono::milliseconds timeout) {
    std::size_t end;
    while ((end = buffer_.find('\n')) == std::string::npos) {
      if (buffer_.size() > frames::kMaxHeader) return err(kNotAnAnswer);
      char chunk[4096];
      auto n = read_some(chunk, sizeof chunk, deadline, timeout);
      if (!n) return std::move(n).take_error();
      if (*n == 0) return err(exited_text());
      buffer_.append(chunk, *n);
    }
    auto header = frames::parse_header(std::string_view(buffer_).substr(0, end));
    if (!header || (header->verb != frames::kOk && header->verb != frames::kError))
      return err(kNotAnAnswer);
    buffer_.erase(0, end + 1);
    // The body is read straight into the answer: it can be large, and is copied no further.
    Reply reply{header->verb == frames::kOk, header->format, std::string()};
    const std::size_t buffered = std::min(buffer_.size(), header->length);
    reply.body.resize(header->length);
    std::memcpy(reply.body.data(), buffer_.data(), buffered);
    buffer_.erase(0, buffered);
    for (std::size_t have = buffered; have < header->length;) {
      auto n = read_some(reply.body.data() + have, header->length - have, deadline, timeout);
      if (!n) return std::move(n).take_error();
      if (*n == 0) return err(exited_text());
      have += *n;
    }
    return reply;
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
  std::shared_ptr<const EngineTag> tag_ = std::make_shared<const EngineTag>();
  int input_ = -1;
  int answers_ = -1;
  std::string buffer_;
  std::string fault_;
};

}  // namespace

std::filesystem::path default_engine_host_program() {
  if (const char* set = std::getenv(kEngineHostVariable); set && *set) return set;
  std::error_code ec;
  std::filesystem::path built = VORDA_ENGINE_HOST_BUILT;
  if (auto beside = shell::program_folder() / built.filename();
      std::filesystem::is_regular_file(beside, ec))
    return beside;
  return built;
}

EngineHostOptions engine_host_options_from_environment() {
  EngineHostOptions options;
  options.program = default_engine_host_program();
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
