// Work runner: the time from the end of a job on a worker thread to the
// delivery of its result on the GUI thread, idle and with every thread of
// the runner busy. Reports the median and the 99th percentile.
//
// idle: one job at a time; the next is queued once the last result arrived.
// busy: every thread runs a stream of jobs of about `work` microseconds of
// computation each, all of them delivering, so the GUI thread receives
// results from every thread at once while the workers stay saturated.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <vector>

#include "app/base/work_runner.h"

namespace {

using quenlo::app::CancelFlag;
using quenlo::app::WorkOutcome;
using quenlo::app::WorkPriority;
using quenlo::app::WorkRunner;
using Clock = std::chrono::steady_clock;

void spin(std::chrono::microseconds work) {
  const auto end = Clock::now() + work;
  double x = 1;
  while (Clock::now() < end) x = std::sqrt(x + 1);
  benchmark::DoNotOptimize(x);
}

void reportPercentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) { return micros[std::min(micros.size() - 1, size_t(q * micros.size()))]; };
  state.counters["median_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.back();
  state.counters["samples"] = double(micros.size());
}

void BM_DeliveryIdle(benchmark::State& state) {
  WorkRunner runner;
  QObject receiver;
  std::vector<double> micros;
  for (auto _ : state) {
    bool arrived = false;
    runner.run(
        WorkPriority::userInitiated, &receiver, [](const CancelFlag&) { return Clock::now(); },
        [&](WorkOutcome<Clock::time_point> outcome) {
          micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - *outcome.value).count());
          arrived = true;
        });
    while (!arrived) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  reportPercentiles(state, micros);
}

void BM_DeliveryAllThreadsBusy(benchmark::State& state) {
  WorkRunner runner;
  QObject receiver;
  const std::chrono::microseconds work(state.range(0));
  std::vector<double> micros;
  int inFlight = 0;
  const auto queue = [&] {
    ++inFlight;
    runner.run(
        WorkPriority::utility, &receiver,
        [work](const CancelFlag&) {
          spin(work);
          return Clock::now();
        },
        [&](WorkOutcome<Clock::time_point> outcome) {
          micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - *outcome.value).count());
          --inFlight;
        });
  };
  // Twice the width in flight: a thread never waits for the GUI thread.
  for (int i = 0; i < 2 * runner.width(); ++i) queue();
  for (auto _ : state) {
    const size_t before = micros.size();
    while (micros.size() == before) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    queue();
  }
  while (inFlight > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  state.counters["threads"] = runner.width();
  reportPercentiles(state, micros);
}

BENCHMARK(BM_DeliveryIdle)->Iterations(5000)->UseRealTime();
BENCHMARK(BM_DeliveryAllThreadsBusy)->Arg(200)->Arg(2000)->Iterations(5000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
