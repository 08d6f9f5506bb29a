// The dispatcher's own cost per call for short within-the-call commands: name match, argument
// reading against the table, context and answer hand-over, beside a direct call of the same body.
// A command of the main thread answers before the call returns; one of a side (file_exists) is
// timed until its answer is back from the side's thread, the hand-over included. The caller's
// share (building the call value) is measured on its own so it can be told apart.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

#include "main/dispatcher.h"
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

void Dispatcher_FileExists(benchmark::State& state) {
  Core core;
  auto arguments = exists_arguments();
  auto responder = std::make_shared<AwaitedResponder>();
  for (auto _ : state) {
    auto call = core.call("file_exists", arguments);
    call.responder = responder;
    const auto seen = responder->answers();
    bool known = core.dispatcher.invoke(std::move(call));
    benchmark::DoNotOptimize(known);
    responder->wait_past(seen);
  }
  if (responder->answers() == 0) state.SkipWithError("no answers");
}

void Direct_FileExists(benchmark::State& state) {
  std::string relative_path = "map-tiles/region.pmtiles";
  for (auto _ : state) {
    auto answer = exists_body(relative_path);
    benchmark::DoNotOptimize(answer);
  }
}

void Dispatcher_GetAppVersion(benchmark::State& state) {
  Core core;
  json::Arguments none;
  for (auto _ : state) {
    bool known = core.dispatcher.invoke(core.call("get_app_version", none));
    benchmark::DoNotOptimize(known);
  }
}

void Direct_GetAppVersion(benchmark::State& state) {
  for (auto _ : state) {
    auto answer = version_body();
    benchmark::DoNotOptimize(answer);
  }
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

BENCHMARK(Dispatcher_FileExists);
BENCHMARK(Direct_FileExists);
BENCHMARK(Dispatcher_GetAppVersion);
BENCHMARK(Direct_GetAppVersion);
BENCHMARK(CallerShare_BuildCall);

}  // namespace

BENCHMARK_MAIN();
