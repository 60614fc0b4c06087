// End-to-end load of binary STL files through MeshLoader::load with the
// default options, beside a plain read() of the same file (the floor).
//
// The files are closed tori written to /tmp on first use:
//   /tmp/quenlo-load-1m.stl    1,000,000 triangles: one pass, closed check on
//   /tmp/quenlo-load-10m.stl  10,000,000 triangles: above the display budget,
//                              so a second, reducing pass
// Counters: triangles per second and the peak resident memory during the
// benchmark (VmHWM, reset before it starts). Run pinned to one core:
//   taskset -c 2 build-load-rel/bench/load_bench

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_torus.h"
#include "bench/resident_memory.h"
#include "mesh/load/mesh_loader.h"

namespace {

using namespace quenlo::mesh;
using benchmem::peakResidentBytes;
using benchmem::resetPeakResident;

struct TorusFile {
  const char* path;
  int around;  // segments around the main ring
  int across;  // segments around the tube
  int64_t triangles() const { return int64_t{2} * around * across; }
};

constexpr TorusFile oneMillion{"/tmp/quenlo-load-1m.stl", 1000, 500};
constexpr TorusFile tenMillion{"/tmp/quenlo-load-10m.stl", 2500, 2000};

// Writes the torus unless a file of the right size is already there.
void ensureTorus(const TorusFile& file) { benchmesh::writeTorusStl(file.path, file.around, file.across); }

void loadTorus(benchmark::State& state, const TorusFile& file) {
  ensureTorus(file);
  resetPeakResident();
  for (auto _ : state) {
    const auto model = MeshLoader::load(MeshSource::file(file.path));
    if (model->stats.triangleCount != file.triangles()) state.SkipWithError("wrong triangle count");
    benchmark::DoNotOptimize(model.get());
  }
  state.counters["triangles_per_s"] = benchmark::Counter(
      static_cast<double>(file.triangles()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = static_cast<double>(peakResidentBytes()) / (1024.0 * 1024.0);
}

void plainRead(benchmark::State& state, const TorusFile& file) {
  ensureTorus(file);
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    const int fd = ::open(file.path, O_RDONLY | O_CLOEXEC);
    int64_t total = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += n;
    ::close(fd);
    benchmark::DoNotOptimize(total);
  }
  state.counters["triangles_per_s"] = benchmark::Counter(
      static_cast<double>(file.triangles()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void BM_LoadBinaryStl1M(benchmark::State& state) { loadTorus(state, oneMillion); }
void BM_PlainRead1M(benchmark::State& state) { plainRead(state, oneMillion); }
void BM_LoadBinaryStl10M(benchmark::State& state) { loadTorus(state, tenMillion); }
void BM_PlainRead10M(benchmark::State& state) { plainRead(state, tenMillion); }

BENCHMARK(BM_PlainRead1M)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadBinaryStl1M)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainRead10M)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadBinaryStl10M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
