// Cross sections of a bumpy closed torus of 2,000,000 triangles (rows of
// quads in surface order): `section`, the interactive call, across the ring
// (along z, through the middle) and through the hole (along x and y), and
// `slice` with its loops kept.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "mesh/geometry/mesh_slicer.h"

namespace {

using quenlo::mesh::Bounds;
using quenlo::mesh::Mesh;
using quenlo::mesh::MeshSlicer::section;
using quenlo::mesh::MeshSlicer::slice;
using quenlo::mesh::ModelAxis;
using quenlo::mesh::Vec3;

// A closed torus (major radius 50, minor 20 with bumps of 1.5) of about
// `triangles` triangles.
std::shared_ptr<const Mesh> torus(int64_t triangles) {
  const int64_t side = static_cast<int64_t>(std::sqrt(double(triangles) / 2));
  const int64_t nu = side, nv = triangles / 2 / side;
  std::vector<Vec3> grid(static_cast<size_t>(nu * nv));
  for (int64_t i = 0; i < nu; ++i) {
    const double u = 2 * std::numbers::pi * double(i) / double(nu);
    for (int64_t j = 0; j < nv; ++j) {
      const double v = 2 * std::numbers::pi * double(j) / double(nv);
      const double r = 20 + 1.5 * std::sin(7 * u) * std::cos(5 * v);
      grid[i * nv + j] = {float((50 + r * std::cos(v)) * std::cos(u)),
                          float((50 + r * std::cos(v)) * std::sin(u)), float(r * std::sin(v))};
    }
  }
  std::vector<float> positions;
  positions.reserve(static_cast<size_t>(18 * nu * nv));
  Bounds bounds;
  for (int64_t i = 0; i < nu; ++i) {
    for (int64_t j = 0; j < nv; ++j) {
      const Vec3 a = grid[i * nv + j], b = grid[((i + 1) % nu) * nv + j];
      const Vec3 c = grid[((i + 1) % nu) * nv + (j + 1) % nv], d = grid[i * nv + (j + 1) % nv];
      for (const Vec3 p : {a, b, c, a, c, d}) {
        positions.insert(positions.end(), {p.x, p.y, p.z});
        bounds = bounds.including(p);
      }
    }
  }
  return Mesh::make(std::move(positions), 2 * nu * nv, bounds);
}

const std::shared_ptr<const Mesh>& mesh2M() {
  static const std::shared_ptr<const Mesh> mesh = torus(2'000'000);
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
