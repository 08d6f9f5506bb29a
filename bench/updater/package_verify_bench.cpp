// Verifying a signed 100 MiB update package: our verifier beside `minisign -Vm` of the same file
// and signature, in the same rounds.
// - Ours: what the updater does with the feed's texts, timed in this process: the public key and
//   the signature parsed from their base64 forms, the file hashed and both signatures checked,
//   the signed version read from the trusted comment.
// - minisign: the tool started with posix_spawn (no shell) and waited for, process start and
//   exit included.
// Both read the file from the page cache: it is written once before the first round.
// The aim: ours takes at most 1.1 times minisign's time (a printed ratio of 0.91 or more).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "paired_rounds.h"
#include "signing_key.h"
#include "testkit/files.h"
#include "testkit/test_app.h"
#include "updater/minisign.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vorda;

constexpr std::size_t kPackageBytes = 100ull << 20;
constexpr const char* kComment = "timestamp:1700000000\tfile:vorda-doro.tar.gz\tversion:1.4.0";

// Runs a program without a shell; true when it exits with 0.
bool run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Setup {
  testkit::TempDir dir;
  fs::path package = dir.path() / "vorda-doro.tar.gz";
  fs::path public_key = dir.path() / "release.pub";
  fs::path secret_key = dir.path() / "release.key";
  fs::path signature = dir.path() / "vorda-doro.tar.gz.minisig";
  std::string pubkey_base64, signature_base64;
  bool ready = false;

  Setup() {
    std::string bytes(kPackageBytes, '\0');
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      auto word = random();
      std::memcpy(bytes.data() + i, &word, 8);
    }
    testkit::write_file(package, bytes);
    ready =
        run({"minisign", "-G", "-W", "-p", public_key, "-s", secret_key}) &&
        run({"minisign", "-S", "-s", secret_key, "-m", package, "-x", signature, "-t", kComment});
    pubkey_base64 = updater_test::base64(testkit::read_file(public_key));
    signature_base64 = updater_test::base64(testkit::read_file(signature));
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

double ours(const Setup& s) {
  bool ok = false;
  double ms = bench::time_ms([&] {
    auto key = updater::parse_public_key(s.pubkey_base64);
    auto signature = updater::parse_signature(s.signature_base64);
    if (!key || !signature) return;
    auto comment = updater::verify_file(*key, *signature, s.package);
    if (!comment) return;
    auto version = updater::signed_version(*comment);
    ok = version && *version == "1.4.0";
  });
  return ok ? ms : -1;
}

double minisign_verify(const Setup& s) {
  bool ok = false;
  double ms = bench::time_ms([&] {
    ok = run({"minisign", "-Vm", s.package, "-x", s.signature, "-p", s.public_key, "-q"});
  });
  return ok ? ms : -1;
}

bench::PairedFigures figures;

void BM_VerifyPackageBesideMinisign(benchmark::State& state) {
  auto& s = setup();
  if (!s.ready) {
    state.SkipWithError("the minisign tool is missing or failed (scripts/packages/test-tools.txt)");
    return;
  }
  bench::run_paired(
      state, figures, [&] { return ours(s); }, [&] { return minisign_verify(s); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}

BENCHMARK(BM_VerifyPackageBesideMinisign)
    ->Iterations(21)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vorda::bench::print_ratio("median verification of a signed 100 MiB package", "minisign -Vm",
                            figures);
  return 0;
}
