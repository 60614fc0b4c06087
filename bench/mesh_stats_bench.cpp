// Throughput of the statistics pass with the closed and oriented check on:
// a closed torus of 2,000,000 triangles fed to MeshStatsCollector through the
// sink interface, as a reader would, and the edge counter's finish alone.
//
// The .../threads:N runs feed the collector as a load on N threads does:
// through a TrianglePipeline to the measures and the closed check on threads
// of their own (one consumer thread for both with 2), with the finish sorting
// on up to four threads. The first run of the process (Cold, one iteration)
// pays the first touch of every page the pass allocates; the later ones
// reuse what the allocator and the kernel already hold.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "mesh/edge_counter.h"
#include "mesh/load/triangle_pipeline.h"
#include "mesh/load_threads.h"
#include "mesh/read/guard_sink.h"
#include "mesh/mesh_stats_collector.h"
#include "mesh/triangle_sink.h"

namespace quenlo::mesh {
namespace {

constexpr int ringSegments = 1000;
constexpr int tubeSegments = 1000;
constexpr int64_t torusTriangles = int64_t{2} * ringSegments * tubeSegments;  // 2,000,000
constexpr int64_t closedCheckLimit = 2'000'000;

// Flat positions, 9 floats per triangle; corners shared between triangles are
// bit-identical, so the torus is closed and consistently oriented.
const std::vector<float>& torusPositions() {
  static const std::vector<float> positions = [] {
    std::vector<Vec3> grid(static_cast<size_t>(ringSegments) * tubeSegments);
    const double pi = std::acos(-1.0);
    for (int i = 0; i < ringSegments; ++i) {
      const double u = 2 * pi * i / ringSegments;
      for (int j = 0; j < tubeSegments; ++j) {
        const double v = 2 * pi * j / tubeSegments;
        const double radius = 40 + 12 * std::cos(v);
        grid[static_cast<size_t>(i) * tubeSegments + j] = {static_cast<float>(radius * std::cos(u)),
                                                          static_cast<float>(radius * std::sin(u)),
                                                          static_cast<float>(12 * std::sin(v))};
      }
    }
    auto at = [&](int i, int j) {
      return grid[static_cast<size_t>(i % ringSegments) * tubeSegments + j % tubeSegments];
    };
    std::vector<float> out;
    out.reserve(static_cast<size_t>(torusTriangles) * 9);
    auto put = [&](Vec3 a, Vec3 b, Vec3 c) {
      for (Vec3 p : {a, b, c}) out.insert(out.end(), {p.x, p.y, p.z});
    };
    for (int i = 0; i < ringSegments; ++i) {
      for (int j = 0; j < tubeSegments; ++j) {
        put(at(i, j), at(i + 1, j), at(i + 1, j + 1));
        put(at(i, j), at(i + 1, j + 1), at(i, j + 1));
      }
    }
    return out;
  }();
  return positions;
}

void feed(TriangleSink& sink, const std::vector<float>& positions) {
  const float* p = positions.data();
  for (int64_t t = 0; t < torusTriangles; ++t, p += 9) {
    sink.triangle({p[0], p[1], p[2]}, {p[3], p[4], p[5]}, {p[6], p[7], p[8]}, 0);
  }
}

// The torus must come out closed and oriented.
bool verdictHolds(benchmark::State& state, const MeshStats& stats) {
  if (stats.isClosed == true && stats.isOriented == true) return true;
  state.SkipWithError("torus not reported closed and oriented");
  return false;
}

// The whole statistics pass: feed and stats(objectCount:), which takes the
// verdict.
void statsPass(benchmark::State& state, bool announced) {
  const std::vector<float>& positions = torusPositions();
  for (auto _ : state) {
    MeshStatsCollector collector(closedCheckLimit);
    TriangleSink& sink = collector;
    if (announced) sink.expectTriangles(torusTriangles);
    feed(sink, positions);
    const MeshStats stats = collector.stats(1);
    if (!verdictHolds(state, stats)) break;
    benchmark::DoNotOptimize(stats);
  }
  state.SetItemsProcessed(state.iterations() * torusTriangles);
}

// The pass as a load on state.range(0) threads runs it.
void threadedStatsPass(benchmark::State& state) {
  const std::vector<float>& positions = torusPositions();
  const int threads = static_cast<int>(state.range(0));
  LoadThreads::setLimit(threads);
  for (auto _ : state) {
    MeshStatsCollector collector(closedCheckLimit);
    collector.expectTriangles(torusTriangles);
    StatsMeasuresSink measures(collector);
    StatsEdgesSink edges(collector);
    if (threads >= 2) {
      std::vector<TrianglePipeline::Consumer> consumers{{&collector}};
      if (threads >= 3) consumers = {{&measures}, {&edges}};
      TrianglePipeline pipeline(consumers, guardPollInterval);
      PipelineSink sink(pipeline);
      feed(sink, positions);
      pipeline.finish();
    } else {
      feed(collector, positions);
    }
    const MeshStats stats = collector.stats(1);
    if (!verdictHolds(state, stats)) break;
    benchmark::DoNotOptimize(stats);
  }
  LoadThreads::setLimit(0);
  state.SetItemsProcessed(state.iterations() * torusTriangles);
}

void BM_StatsPassCold(benchmark::State& state) { threadedStatsPass(state); }
void BM_StatsPassThreaded(benchmark::State& state) { threadedStatsPass(state); }

void BM_StatsPassWithHint(benchmark::State& state) { statsPass(state, true); }
void BM_StatsPassWithoutHint(benchmark::State& state) { statsPass(state, false); }

// The finish alone (sort and walk of 6,000,000 edge entries); filling the
// counter is not timed.
void BM_EdgeCounterFinish(benchmark::State& state) {
  const std::vector<float>& positions = torusPositions();
  const double entries = 3.0 * static_cast<double>(torusTriangles);
  double totalNs = 0;
  for (auto _ : state) {
    EdgeCounter counter(closedCheckLimit);
    counter.expectTriangles(torusTriangles);
    const float* p = positions.data();
    for (int64_t t = 0; t < torusTriangles; ++t, p += 9) {
      counter.addTriangle({p[0], p[1], p[2]}, {p[3], p[4], p[5]}, {p[6], p[7], p[8]});
    }
    const auto start = std::chrono::steady_clock::now();
    const auto verdict = counter.finish();
    const auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(verdict);
    const double ns = std::chrono::duration<double, std::nano>(stop - start).count();
    totalNs += ns;
    state.SetIterationTime(ns * 1e-9);
  }
  state.counters["ns_per_entry"] = totalNs / (entries * static_cast<double>(state.iterations()));
}

// Registered first, so that its one iteration is the process's first pass.
BENCHMARK(BM_StatsPassCold)->Arg(4)->ArgName("threads")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StatsPassThreaded)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(8)->ArgName("threads")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_StatsPassWithHint)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StatsPassWithoutHint)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_EdgeCounterFinish)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

}  // namespace
}  // namespace quenlo::mesh
