// The cost of the cancel and progress callbacks that the loaders, the
// converter and the batch call while they work: CancelFlag::isCancelled and
// ProgressBox::set, called directly and through the std::function the
// lower layers hold, alone and while another thread reads them the way the
// GUI thread polls (continuously, the worst case, or every millisecond).
// Every benchmark counts the heap allocations of its measured loop.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "app/base/cancel_flag.h"
#include "app/base/progress_box.h"

namespace {

std::atomic<long> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using quenlo::app::CancelFlag;
using quenlo::app::ProgressBox;

enum class Reader { none, continuous, everyMillisecond };

// A second thread that reads `read` until the benchmark ends.
class Poller {
 public:
  template <class Read>
  Poller(Reader mode, Read read) {
    if (mode == Reader::none) return;
    thread_ = std::thread([this, mode, read] {
      while (!stop_.load(std::memory_order_relaxed)) {
        benchmark::DoNotOptimize(read());
        if (mode == Reader::everyMillisecond) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~Poller() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void report(benchmark::State& state, long allocationsBefore) {
  state.counters["allocs_per_call"] = benchmark::Counter(
      double(allocations.load() - allocationsBefore), benchmark::Counter::kAvgIterations);
}

void BM_CancelFlagIsCancelled(benchmark::State& state) {
  auto flag = std::make_shared<CancelFlag>();
  Poller poller(static_cast<Reader>(state.range(0)), [flag] { flag->cancel(); return 0; });
  const long before = allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(flag->isCancelled());
  report(state, before);
}

void BM_CancelFlagCallback(benchmark::State& state) {
  auto flag = std::make_shared<CancelFlag>();
  const std::function<bool()> isCancelled = quenlo::app::cancelCallback(flag);
  Poller poller(static_cast<Reader>(state.range(0)), [flag] { flag->cancel(); return 0; });
  const long before = allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(isCancelled());
  report(state, before);
}

void BM_ProgressBoxSet(benchmark::State& state) {
  auto box = std::make_shared<ProgressBox>();
  Poller poller(static_cast<Reader>(state.range(0)), [box] { return box->value(); });
  double fraction = 0;
  const long before = allocations.load();
  for (auto _ : state) {
    box->set(fraction);
    fraction += 1e-9;
  }
  report(state, before);
}

void BM_ProgressBoxCallback(benchmark::State& state) {
  auto box = std::make_shared<ProgressBox>();
  const std::function<void(double)> progress = quenlo::app::progressCallback(box);
  Poller poller(static_cast<Reader>(state.range(0)), [box] { return box->value(); });
  double fraction = 0;
  const long before = allocations.load();
  for (auto _ : state) {
    progress(fraction);
    fraction += 1e-9;
  }
  report(state, before);
}

// Argument: 0 alone, 1 with a continuous reader, 2 with a reader every ms.
BENCHMARK(BM_CancelFlagIsCancelled)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_CancelFlagCallback)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_ProgressBoxSet)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_ProgressBoxCallback)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
