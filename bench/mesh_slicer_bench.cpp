// Cross sections of a bumpy closed torus of 2,000,000 triangles (rows of
// quads in surface order): `section`, the interactive call, across the ring
// (along z, through the middle) and through the hole (along x and y), and
// `slice` with its loops kept.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "bench/bench_torus.h"
#include "mesh/geometry/mesh_slicer.h"

namespace {

using quenlo::mesh::Bounds;
using quenlo::mesh::Mesh;
using quenlo::mesh::MeshSlicer::section;
using quenlo::mesh::MeshSlicer::slice;
using quenlo::mesh::ModelAxis;
using quenlo::mesh::Vec3;

const std::shared_ptr<const Mesh>& mesh2M() {
  static const std::shared_ptr<const Mesh> mesh = benchmesh::bumpyTorus(2'000'000);
  return mesh;
}

void BM_Section(benchmark::State& state) {
  const auto& mesh = mesh2M();
  const ModelAxis axis = static_cast<ModelAxis>(state.range(0));
  int64_t segments = 0;
  bool closed = false;
  for (auto _ : state) {
    const auto result = section(*mesh, axis, 3.0f, Vec3{});
    segments = result.segmentCount;
    closed = result.isClosedOutline;
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * mesh->triangleCount);
  state.counters["segments"] = double(segments);
  state.counters["closed"] = closed ? 1 : 0;
}
BENCHMARK(BM_Section)->ArgName("axis")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_Slice(benchmark::State& state) {
  const auto& mesh = mesh2M();
  int64_t loops = 0;
  for (auto _ : state) {
    const auto cut = slice(*mesh, ModelAxis::z, 3.0f, [] { return false; });
    loops = static_cast<int64_t>(cut.loops.size());
    benchmark::DoNotOptimize(cut);
  }
  state.counters["loops"] = double(loops);
}
BENCHMARK(BM_Slice)->Unit(benchmark::kMillisecond);

}  // namespace
