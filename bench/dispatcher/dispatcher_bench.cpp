// The dispatcher's own cost per call for short within-the-call commands: name match, argument
// reading against the table, context and answer hand-over, beside a direct call of the same body.
// A command of the main thread answers before the call returns; one of a side (file_exists) is
// timed until its answer is back from the side's thread, the hand-over included. The caller's
// share (building the call value) is measured on its own so it can be told apart. Prints each
// command's figures per call with the machine's load.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <iostream>

#include "main/dispatcher.h"
#include "paired_rounds.h"
#include "shell/app.h"
#include "shell/headless/credential_store_headless.h"
#include "shell/headless/shell_headless.h"
#include "testkit/counting_responder.h"

namespace {

using namespace vorda;
using commands::Answer;
using commands::CommandContext;

// Trivial bodies: what is left to measure is the way to them.
Answer exists_body(const std::string& relative_path) {
  return commands::answer(json::Json(relative_path.size() > 3));
}
Answer version_body() { return commands::answer_null(); }

using testkit::CountingResponder;

// Counts the answers, from whichever thread gives them, so that the caller can wait for each.
class AwaitedResponder : public shell::Responder {
 public:
  void resolve(std::string) override { answered(); }
  void reject(std::string) override { answered(); }
  std::uint64_t answers() const { return answers_.load(std::memory_order_acquire); }
  // Returns once more than `seen` answers have come.
  void wait_past(std::uint64_t seen) const { answers_.wait(seen, std::memory_order_acquire); }

 private:
  void answered() {
    answers_.fetch_add(1, std::memory_order_acq_rel);
    answers_.notify_all();
  }
  std::atomic<std::uint64_t> answers_{0};
};

struct Core {
  shell::HeadlessShell shell{shell::Folders{}, std::make_unique<shell::MemoryCredentialStore>()};
  shell::Runtime runtime{1, 1};
  shell::App app{shell, runtime};
  commands::Dispatcher dispatcher{app};
  std::shared_ptr<CountingResponder> responder = std::make_shared<CountingResponder>();

  Core() {
    dispatcher.bind("file_exists",
                    [](CommandContext& c) { return exists_body(c.args.text("relativePath")); });
    dispatcher.bind("get_app_version", [](CommandContext&) { return version_body(); });
  }
  ~Core() { runtime.shutdown(); }

  shell::Call call(const char* command, const json::Arguments& arguments) const {
    shell::Call call;
    call.command = command;
    call.payload.json = arguments;
    call.window_label = "main";
    call.responder = responder;
    return call;
  }
};

json::Arguments exists_arguments() {
  json::Arguments a;
  a.object = json::Json{{"relativePath", "map-tiles/region.pmtiles"}};
  return a;
}

// A call takes well under a microsecond: each side's round is a batch of calls, the two sides
// in the same rounds, the side that goes first alternating.
constexpr int kCallsPerRound = 20'000;

bench::PairedFigures exists_figures, version_figures;

// A command through the dispatcher, each call waited for until its answer is back, beside a
// direct call of its body, each timed as a batch.
template <class Body>
void beside_direct_call(benchmark::State& state, bench::PairedFigures& figures, Core& core,
                        const char* command, const json::Arguments& arguments, Body body) {
  auto batch = [](auto call) {
    return bench::time_ms([&] {
      for (int i = 0; i < kCallsPerRound; ++i) call();
    });
  };
  auto responder = std::make_shared<AwaitedResponder>();
  bench::run_paired(
      state, figures,
      [&] {
        return batch([&] {
          auto call = core.call(command, arguments);
          call.responder = responder;
          const auto seen = responder->answers();
          bool known = core.dispatcher.invoke(std::move(call));
          benchmark::DoNotOptimize(known);
          responder->wait_past(seen);
        });
      },
      [&] {
        return batch([&] {
          auto answer = body();
          benchmark::DoNotOptimize(answer);
        });
      });
  if (responder->answers() == 0) state.SkipWithError("no answers");
  state.SetItemsProcessed(state.iterations() * kCallsPerRound);
}

void BM_FileExistsBesideDirectCall(benchmark::State& state) {
  Core core;
  std::string relative_path = "map-tiles/region.pmtiles";
  beside_direct_call(state, exists_figures, core, "file_exists", exists_arguments(),
                     [&] { return exists_body(relative_path); });
}

void BM_GetAppVersionBesideDirectCall(benchmark::State& state) {
  Core core;
  beside_direct_call(state, version_figures, core, "get_app_version", json::Arguments(),
                     [] { return version_body(); });
}

// Not the dispatcher's: what the shell spends building the call it hands over.
void CallerShare_BuildCall(benchmark::State& state) {
  Core core;
  auto arguments = exists_arguments();
  for (auto _ : state) {
    auto call = core.call("file_exists", arguments);
    benchmark::DoNotOptimize(call);
  }
}

BENCHMARK(BM_FileExistsBesideDirectCall)
    ->Iterations(41)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetAppVersionBesideDirectCall)
    ->Iterations(41)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CallerShare_BuildCall);

// Per call, in nanoseconds: the dispatcher's path, the direct call, and what the dispatcher adds.
void print_per_call(const char* command, const bench::PairedFigures& f) {
  const double ours = bench::median(f.ours) * 1e6 / kCallsPerRound;
  const double direct = bench::median(f.baseline) * 1e6 / kCallsPerRound;
  if (ours > 0 && direct > 0)
    std::cout << fmt::format(
        "{} through the dispatcher: {:.0f} ns per call; direct call of its body: {:.0f} ns; the "
        "dispatcher adds {:.0f} ns ({})\n",
        command, ours, direct, ours - direct, bench::machine_load());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_per_call("file_exists", exists_figures);
  print_per_call("get_app_version", version_figures);
  return 0;
}
