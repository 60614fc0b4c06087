// The shared objects of a batch run: a ByteBudget reservation without
// contention, and four threads reporting item progress to one tracker.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/batch/byte_budget.h"
#include "core/batch/progress_tracker.h"

namespace {

using namespace quenlo::core;

void BM_ByteBudgetAcquireRelease(benchmark::State& state) {
  ByteBudget budget(int64_t(1) << 30);
  for (auto _ : state) {
    budget.acquire(1'048'576);
    budget.release(1'048'576);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ByteBudgetAcquireRelease);

// Four items in flight, each reporting 1,000,000 rising fractions.
void BM_TrackerFourThreads(benchmark::State& state) {
  constexpr int threads = 4;
  constexpr int calls = 1'000'000;
  std::atomic<int64_t> reports{0};
  for (auto _ : state) {
    ProgressTracker tracker(threads, [&](const BatchProgress&) { ++reports; });
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&tracker, t] {
        tracker.itemStarted(t, "item");
        for (int i = 1; i <= calls; ++i) tracker.itemProgressed(t, double(i) / calls);
      });
    }
    for (auto& worker : workers) worker.join();
  }
  state.counters["reports"] = double(reports.load()) / double(state.iterations());
  state.SetItemsProcessed(int64_t(state.iterations()) * threads * calls);
}
BENCHMARK(BM_TrackerFourThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
