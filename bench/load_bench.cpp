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

// Writes the torus unless a file of the right size is already there. Every
// corner is computed from its wrapped grid index, so shared corners are
// bit-identical and the torus is closed and consistently oriented.
void ensureTorus(const TorusFile& file) {
  const int64_t bytes = 84 + 50 * file.triangles();
  std::error_code error;
  if (std::filesystem::file_size(file.path, error) == static_cast<uintmax_t>(bytes) && !error) return;

  const double pi = 3.14159265358979323846;
  const double major = 50, minor = 20;
  std::vector<float> ring(2 * static_cast<size_t>(file.around)), tube(2 * static_cast<size_t>(file.across));
  for (int i = 0; i < file.around; ++i) {
    ring[2 * i] = static_cast<float>(std::cos(2 * pi * i / file.around));
    ring[2 * i + 1] = static_cast<float>(std::sin(2 * pi * i / file.around));
  }
  for (int j = 0; j < file.across; ++j) {
    tube[2 * j] = static_cast<float>(std::cos(2 * pi * j / file.across));
    tube[2 * j + 1] = static_cast<float>(std::sin(2 * pi * j / file.across));
  }
  const auto corner = [&](int i, int j, float* out) {
    i %= file.around;
    j %= file.across;
    const float radius = static_cast<float>(major + minor * tube[2 * j]);
    out[0] = radius * ring[2 * i];
    out[1] = radius * ring[2 * i + 1];
    out[2] = static_cast<float>(minor * tube[2 * j + 1]);
  };

  std::FILE* out = std::fopen(file.path, "wb");
  if (!out) return;
  std::vector<uint8_t> buffer;
  buffer.reserve(1 << 20);
  buffer.resize(84, 0);
  std::memcpy(buffer.data(), "quenlo load benchmark torus", 27);
  const auto count = static_cast<uint32_t>(file.triangles());
  std::memcpy(buffer.data() + 80, &count, 4);
  const auto record = [&](const float* a, const float* b, const float* c) {
    uint8_t r[50] = {};
    std::memcpy(r + 12, a, 12);
    std::memcpy(r + 24, b, 12);
    std::memcpy(r + 36, c, 12);
    buffer.insert(buffer.end(), r, r + 50);
    if (buffer.size() > (1 << 20) - 50) {
      std::fwrite(buffer.data(), 1, buffer.size(), out);
      buffer.clear();
    }
  };
  float p00[3], p10[3], p11[3], p01[3];
  for (int i = 0; i < file.around; ++i) {
    for (int j = 0; j < file.across; ++j) {
      corner(i, j, p00);
      corner(i + 1, j, p10);
      corner(i + 1, j + 1, p11);
      corner(i, j + 1, p01);
      record(p00, p10, p11);
      record(p00, p11, p01);
    }
  }
  std::fwrite(buffer.data(), 1, buffer.size(), out);
  std::fclose(out);
}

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
