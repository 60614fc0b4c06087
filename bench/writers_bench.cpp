// Throughput of every whole-mesh writer on a model of 2,000,000 triangles:
// a wavy 1000 x 1000 height field (1,002,001 shared vertices) with
// non-integer coordinates, so the text formats write realistic numbers.
// The MB/s counter is output bytes per second (10^6 bytes per MB).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "mesh/write/obj_writer.h"
#include "mesh/write/ply_writer.h"
#include "mesh/write/stl_writers.h"
#include "mesh/write/three_mf_writer.h"
#include "mesh/mesh.h"

namespace {

using namespace quenlo::mesh;

// Times one writer per benchmark, each turning the same wavy grid into a complete file in memory.
// Two static meshes, one with a colour per triangle and one without, are built on first use and
// then shared read-only. Every benchmark passes a lambda to run(), which builds both meshes before
// the timed loop, calls the lambda once per iteration and turns the summed output sizes into
// rates.
constexpr int kCells = 1000;  // 2 * 1000 * 1000 triangles

std::shared_ptr<const Mesh> heightField(bool colored) {
  const auto corner = [](int i, int j) {
    const float x = float(i) * 0.137f;
    const float y = float(j) * 0.137f;
    const float z = 3.0f * std::sin(float(i) * 0.05f) * std::cos(float(j) * 0.07f) + 10.0f;
    return Vec3{x, y, z};
  };
  std::vector<float> positions;
  // Two triangles per cell, each with three corners of three floats: 18 floats, so 18,000,000 in
  // all.
  positions.reserve(size_t(kCells) * kCells * 18);
  std::vector<uint32_t> colors;
  const auto put = [&](Vec3 a, Vec3 b, Vec3 c, uint32_t argb) {
    positions.insert(positions.end(), {a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z});
    colors.push_back(argb);
  };
  Bounds bounds;
  for (int j = 0; j < kCells; ++j) {
    for (int i = 0; i < kCells; ++i) {
      const Vec3 a = corner(i, j), b = corner(i + 1, j), c = corner(i + 1, j + 1),
                 d = corner(i, j + 1);
      // Integer division gives a 10 x 10 pattern of flat patches, 100 colours in all. Cell i =
      // 250, j = 730 gets red 2 * 20 = 40 and blue 7 * 20 = 140, with alpha full and green 0.
      const uint32_t argb = 0xFF000000u | uint32_t((i / 100) * 20) << 16 | uint32_t((j / 100) * 20);
      put(a, b, c, argb);
      put(a, c, d, argb);
      // Two opposite corners per cell are enough. Over the whole grid they miss just the points
      // (1000, 0) and (0, 1000), whose x and y other points share and whose heights, about 9.2 and
      // 10, lie inside the range of the waves.
      bounds = bounds.including(a).including(c);
    }
  }
  // Counted before the call below, which may move colors away; put() adds one colour per triangle,
  // so this is the triangle count even for the plain mesh.
  const int64_t n = int64_t(colors.size());
  return Mesh::make(std::move(positions), n, bounds,
                    colored ? std::optional(std::move(colors)) : std::nullopt);
}

const Mesh& plainMesh() {
  static const std::shared_ptr<const Mesh> mesh = heightField(false);
  return *mesh;
}

const Mesh& coloredMesh() {
  static const std::shared_ptr<const Mesh> mesh = heightField(true);
  return *mesh;
}

template <typename Write>
void run(benchmark::State& state, Write write) {
  plainMesh();  // built before the clock starts
  coloredMesh();
  int64_t bytes = 0;
  for (auto _ : state) {
    // The vector dies at the end of each iteration, so allocating and freeing the output is part
    // of the measured time.
    std::vector<uint8_t> out = write();
    bytes += int64_t(out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(bytes);
  // kIsRate divides the sum over all iterations by the elapsed time. A binary STL of this model
  // has 84 + 50 * 2,000,000 = 100,000,084 bytes, so 50 ms per iteration would read as about 2000
  // MB/s.
  state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
  state.counters["triangles"] = double(plainMesh().triangleCount);
}

void BM_BinaryStl(benchmark::State& state) {
  run(state,
      [] { return MeshWriters::binaryStl(plainMesh(), ScaledStlExporter::defaultHeader, false); });
}
void BM_BinaryStlColors(benchmark::State& state) {
  run(state,
      [] { return MeshWriters::binaryStl(coloredMesh(), ScaledStlExporter::defaultHeader, true); });
}
void BM_AsciiStl(benchmark::State& state) {
  run(state, [] { return MeshWriters::asciiStl(plainMesh(), "bench"); });
}
void BM_Obj(benchmark::State& state) {
  run(state, [] { return MeshWriters::obj(coloredMesh(), "bench.mtl", "bench"); });
}
void BM_PlyAscii(benchmark::State& state) {
  run(state, [] { return MeshWriters::ply(coloredMesh(), PlyEncoding::ascii); });
}
void BM_PlyBinaryLittleEndian(benchmark::State& state) {
  run(state, [] { return MeshWriters::ply(coloredMesh(), PlyEncoding::binaryLittleEndian); });
}
void BM_PlyBinaryBigEndian(benchmark::State& state) {
  run(state, [] { return MeshWriters::ply(coloredMesh(), PlyEncoding::binaryBigEndian); });
}
void BM_ThreeMF(benchmark::State& state) {
  run(state, [] { return MeshWriters::threeMF(coloredMesh(), LengthUnit::millimeter, "bench"); });
}

// The model part alone, to tell its cost from the packaging's.
void BM_ThreeMfModelText(benchmark::State& state) {
  run(state,
      [] { return MeshWriters::threeMfModelText(coloredMesh(), LengthUnit::millimeter, "bench"); });
}

// UseRealTime bases the rates on wall-clock time instead of the main thread's CPU time, so work
// done on other threads would not distort them.
BENCHMARK(BM_BinaryStl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BinaryStlColors)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AsciiStl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Obj)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlyAscii)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlyBinaryLittleEndian)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlyBinaryBigEndian)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThreeMF)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThreeMfModelText)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
