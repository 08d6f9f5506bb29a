#pragma once
// Our path and its baseline timed in the same rounds, the side that goes first alternating, so
// that a loaded machine or a warm cache favours neither. The figures are medians of the rounds;
// the ratio is the baseline's time over ours (1.0: as fast as the baseline, above: faster),
// printed with the machine's load. A side that is too quick to time once times a batch of calls
// as its round.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string_view>
#include <vector>

#include "machine_load.h"

namespace vorda::bench {

struct PairedFigures {
  std::vector<double> ours, baseline;  // milliseconds, one per round
};

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class Work>
double time_ms(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// One round per iteration: each side gives its time in milliseconds, or a negative number when
// it failed. Ours is the iteration's time (register with UseManualTime).
template <class Ours, class Baseline>
void run_paired(benchmark::State& state, PairedFigures& figures, Ours ours, Baseline baseline) {
  bool ours_first = true;
  for (auto _ : state) {
    double ours_ms = 0, baseline_ms = 0;
    if (ours_first) {
      ours_ms = ours();
      baseline_ms = baseline();
    } else {
      baseline_ms = baseline();
      ours_ms = ours();
    }
    ours_first = !ours_first;
    if (ours_ms < 0 || baseline_ms < 0) {
      state.SkipWithError(ours_ms < 0 ? "our side failed" : "the baseline failed");
      return;
    }
    figures.ours.push_back(ours_ms);
    figures.baseline.push_back(baseline_ms);
    state.SetIterationTime(ours_ms / 1e3);
  }
  const double o = median(figures.ours), b = median(figures.baseline);
  state.counters["ours_median_ms"] = o;
  state.counters["baseline_median_ms"] = b;
  state.counters["ratio"] = o > 0 ? b / o : 0;
}

inline void print_ratio(std::string_view what, std::string_view baseline, const PairedFigures& f) {
  const double o = median(f.ours), b = median(f.baseline);
  if (o > 0 && b > 0)
    std::cout << fmt::format("{}: {:.2f} ms; {}: {:.2f} ms; ratio (baseline / ours): {:.2f} ({})\n",
                             what, o, baseline, b, b / o, machine_load());
}

}  // namespace vorda::bench
