// What the access decision adds to a call: the decision (own content, the grant table of the
// context, the installed plugins) followed by the dispatcher, beside the dispatcher alone, for a
// short command answered within the call. Prints the ratio of the two.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "config/grants.h"
#include "main/dispatcher.h"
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

void DispatchAlone(benchmark::State& state) {
  Core core;
  for (auto _ : state) {
    auto call = core.call();
    bool known = core.dispatcher.invoke(std::move(call));
    benchmark::DoNotOptimize(known);
  }
}

void DecisionThenDispatch(benchmark::State& state) {
  Core core;
  for (auto _ : state) {
    auto call = core.call();
    shell::Caller caller{call.window_label, call.window_label, true};
    auto verdict = shell::decide(core.tables, caller, call.command, core.plugins);
    bool known = verdict.route == shell::Verdict::Route::Dispatcher &&
                 core.dispatcher.invoke(std::move(call));
    benchmark::DoNotOptimize(known);
  }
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

BENCHMARK(DispatchAlone);
BENCHMARK(DecisionThenDispatch);
BENCHMARK(DecisionForAPluginCommand);

// Keeps each benchmark's time per iteration for the ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With repetitions, the median stands for the benchmark.
    for (const auto& run : runs) {
      const auto& name = run.run_name.function_name;
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (median || (run.run_type == Run::RT_Iteration && !times.count(name)))
        times[name] = run.GetAdjustedRealTime();
    }
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ours = reporter.times.find("DecisionThenDispatch");
  auto baseline = reporter.times.find("DispatchAlone");
  if (ours != reporter.times.end() && baseline != reporter.times.end() && baseline->second > 0)
    std::printf("decision + dispatch: %.3f x the dispatch alone (goal: at most 1.05 x)\n",
                ours->second / baseline->second);
  benchmark::Shutdown();
  return 0;
}
