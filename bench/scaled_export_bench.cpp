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
#include "height_field_stl.h"

namespace {

using namespace quenlo::mesh;
namespace fs = std::filesystem;

constexpr int kColumns = 2500;
constexpr int kRows = 2000;
constexpr int64_t kTriangles = int64_t(2) * kColumns * kRows;  // 10,000,000
constexpr double kScale = 25.4;

using benchfile::benchDir;

const fs::path& inputFile() {
  static const fs::path path =
      benchfile::heightFieldStl("quenlo_scaled_export_bench_input.stl", kColumns, kRows, false);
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
