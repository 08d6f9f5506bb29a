// What the access decision adds to a call: the decision (own content, the grant table of the
// context, the installed plugins) followed by the dispatcher, beside the dispatcher alone, for a
// short command answered within the call. The two run in the same rounds, a batch of calls each,
// the side that goes first alternating; prints their ratio with the machine's load.

#include <benchmark/benchmark.h>

#include <iostream>
#include <string>

#include "config/grants.h"
#include "main/dispatcher.h"
#include "paired_rounds.h"
#include "shell/access.h"
#include "shell/app.h"
#include "shell/headless/credential_store_headless.h"
#include "shell/headless/shell_headless.h"
#include "shell/plugin_host.h"
#include "testkit/counting_responder.h"

namespace {

using namespace vorda;

using testkit::CountingResponder;

struct Core {
  shell::HeadlessShell shell{shell::Folders{}, std::make_unique<shell::MemoryCredentialStore>()};
  shell::Runtime runtime{1, 1};
  shell::App app{shell, runtime};
  commands::Dispatcher dispatcher{app};
  shell::AccessTables tables = config::capability_grants().tables;
  shell::PluginHost plugins;
  std::shared_ptr<CountingResponder> responder = std::make_shared<CountingResponder>();

  Core() {
    dispatcher.bind("get_app_version", [](commands::CommandContext&) {
      return commands::answer(json::Json("1.3.0"));
    });
    for (const char* name : {"shell", "dialog", "fs", "http", "notification", "updater", "os",
                             "process", "store", "autostart", "app", "event", "path", "window"})
      (void)plugins.add({name, {}});
  }
  ~Core() { runtime.shutdown(); }

  shell::Call call() const {
    shell::Call c;
    c.command = "get_app_version";
    c.window_label = "main";
    c.responder = responder;
    return c;
  }
};

bool dispatch_alone(Core& core) { return core.dispatcher.invoke(core.call()); }

bool decision_then_dispatch(Core& core) {
  auto call = core.call();
  shell::Caller caller{call.window_label, call.window_label, true};
  auto verdict = shell::decide(core.tables, caller, call.command, core.plugins);
  return verdict.route == shell::Verdict::Route::Dispatcher &&
         core.dispatcher.invoke(std::move(call));
}

// A call takes well under a microsecond: each side's round is a batch of calls.
constexpr int kCallsPerRound = 20'000;
bench::PairedFigures decision_figures;

template <class Side>
double batch(Core& core, Side side) {
  bool known = true;
  const double ms = bench::time_ms([&] {
    for (int i = 0; i < kCallsPerRound; ++i) known = side(core) && known;
  });
  return known ? ms : -1;
}

void BM_DecisionThenDispatchBesideDispatchAlone(benchmark::State& state) {
  Core core;
  bench::run_paired(
      state, decision_figures, [&] { return batch(core, decision_then_dispatch); },
      [&] { return batch(core, dispatch_alone); });
  state.SetItemsProcessed(state.iterations() * kCallsPerRound);
}

// The decision for a plugin command alone: the grant look-up and the window patterns.
void DecisionForAPluginCommand(benchmark::State& state) {
  Core core;
  shell::Caller caller{"splashscreen", "splashscreen", true};
  for (auto _ : state) {
    auto verdict = shell::decide(core.tables, caller, "plugin:window|scale_factor", core.plugins);
    benchmark::DoNotOptimize(verdict);
  }
}

BENCHMARK(BM_DecisionThenDispatchBesideDispatchAlone)
    ->Iterations(41)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(DecisionForAPluginCommand);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double ours = bench::median(decision_figures.ours);
  const double baseline = bench::median(decision_figures.baseline);
  if (ours > 0 && baseline > 0)
    std::cout << fmt::format(
        "decision + dispatch: {:.3f} x the dispatch alone, medians of {} rounds of {} calls "
        "(goal: at most 1.05 x) ({})\n",
        ours / baseline, decision_figures.ours.size(), kCallsPerRound, bench::machine_load());
  return 0;
}
