// Streaming scaled export of a 10,000,000-triangle binary STL (500,000,084
// bytes) with a scale of 25.4, once with the triangle count given (one read
// pass) and once with the counting pass. The input is a wavy 2500 x 2000
// height field written once, in 1 MiB pieces, into the folder named by
// QUENLO_BENCH_DIR (default: the temporary directory); the output goes
// beside it and is replaced on every iteration, fsync included.
//
// Counters: items_per_second is triangles per second, bytes_per_second the
// output bytes per second; peak_rss_MB is the process's peak resident set
// (getrusage), which the input generation keeps small on purpose.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "mesh/write/scaled_stl_exporter.h"
#include "mesh/read/load_options.h"
#include "mesh/read/mesh_source.h"

namespace {

using namespace quenlo::mesh;
namespace fs = std::filesystem;

constexpr int kColumns = 2500;
constexpr int kRows = 2000;
constexpr int64_t kTriangles = int64_t(2) * kColumns * kRows;  // 10,000,000
constexpr double kScale = 25.4;

fs::path benchDir() {
  const char* dir = std::getenv("QUENLO_BENCH_DIR");
  return dir ? fs::path(dir) : fs::temp_directory_path();
}

const fs::path& inputFile() {
  static const fs::path path = [] {
    const fs::path file = benchDir() / "quenlo_scaled_export_bench_input.stl";
    if (fs::exists(file) && fs::file_size(file) == uint64_t(84 + 50 * kTriangles)) return file;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::vector<uint8_t> piece;
    piece.reserve(1 << 20);
    uint8_t head[84] = {};
    std::memcpy(head, "bench input", 11);
    const auto count = uint32_t(kTriangles);
    std::memcpy(head + 80, &count, 4);
    out.write(reinterpret_cast<const char*>(head), 84);
    const auto corner = [](int i, int j) {
      const float x = float(i) * 0.137f;
      const float y = float(j) * 0.137f;
      const float z = 3.0f * std::sin(float(i) * 0.05f) * std::cos(float(j) * 0.07f) + 10.0f;
      return std::array<float, 3>{x, y, z};
    };
    const auto put = [&](std::array<float, 3> a, std::array<float, 3> b, std::array<float, 3> c) {
      uint8_t record[50] = {};  // normal left 0: the exporter computes its own
      std::memcpy(record + 12, a.data(), 12);
      std::memcpy(record + 24, b.data(), 12);
      std::memcpy(record + 36, c.data(), 12);
      piece.insert(piece.end(), record, record + 50);
      if (piece.size() >= (1 << 20) - 50) {
        out.write(reinterpret_cast<const char*>(piece.data()), std::streamsize(piece.size()));
        piece.clear();
      }
    };
    for (int j = 0; j < kRows; ++j) {
      for (int i = 0; i < kColumns; ++i) {
        const auto a = corner(i, j), b = corner(i + 1, j), c = corner(i + 1, j + 1),
                   d = corner(i, j + 1);
        put(a, b, c);
        put(a, c, d);
      }
    }
    out.write(reinterpret_cast<const char*>(piece.data()), std::streamsize(piece.size()));
    return file;
  }();
  return path;
}

double peakRssMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void exportBench(benchmark::State& state, bool countKnown) {
  const fs::path input = inputFile();
  const fs::path output = benchDir() / "quenlo_scaled_export_bench_output.stl";
  LoadOptions options;
  options.maxSourceTriangles = 50'000'000;
  const std::optional<int64_t> expected =
      countKnown ? std::optional<int64_t>(kTriangles) : std::nullopt;
  int64_t written = 0;
  for (auto _ : state) {
    written += ScaledStlExporter::exportFile(MeshSource::file(input), kScale, output, options,
                                             expected, ScaledStlExporter::defaultHeader, {}, {});
  }
  if (written != kTriangles * int64_t(state.iterations()))
    state.SkipWithError("wrong triangle count");
  state.SetItemsProcessed(written);
  state.SetBytesProcessed(int64_t(fs::file_size(output)) * int64_t(state.iterations()));
  state.counters["peak_rss_MB"] = peakRssMegabytes();
  fs::remove(output);
}

void BM_ScaledExportKnownCount(benchmark::State& state) { exportBench(state, true); }
void BM_ScaledExportCountingPass(benchmark::State& state) { exportBench(state, false); }

BENCHMARK(BM_ScaledExportKnownCount)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ScaledExportCountingPass)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
