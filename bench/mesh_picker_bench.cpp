// Hierarchy build time and memory, and picking rate, on a bumpy closed torus
// of 2,000,000 and 10,000,000 triangles (rows of quads in surface order, as
// exported models usually are), plus the same 2,000,000 triangles shuffled.
//
// Peak memory is counted by this executable's own operator new: the bytes
// live at the build's highest point minus those live before it (the mesh is
// not included).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <numbers>
#include <random>
#include <vector>

#include "bench/bench_torus.h"
#include "mesh/geometry/mesh_picker.h"

namespace {

std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};

void noteAllocation(int64_t bytes) {
  const int64_t now = liveBytes.fetch_add(bytes) + bytes;
  int64_t peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

// Every allocation carries its size in a 16-byte header.
void* operator new(size_t size) {
  void* block = std::malloc(size + 16);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<size_t*>(block) = size;
  noteAllocation(static_cast<int64_t>(size));
  return static_cast<char*>(block) + 16;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - 16;
  liveBytes.fetch_sub(static_cast<int64_t>(*static_cast<size_t*>(block)));
  std::free(block);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

using quenlo::mesh::Bounds;
using quenlo::mesh::Bvh;
using quenlo::mesh::Mesh;
using quenlo::mesh::MeshPicker;
using quenlo::mesh::Ray;
using quenlo::mesh::Vec3;

const std::shared_ptr<const Mesh>& cachedTorus(int64_t triangles, bool shuffled) {
  static std::map<std::pair<int64_t, bool>, std::shared_ptr<const Mesh>> cache;
  auto& mesh = cache[{triangles, shuffled}];
  if (!mesh) mesh = benchmesh::bumpyTorus(triangles, shuffled);
  return mesh;
}

// Builds a picker per iteration. Every build faults its fresh memory in;
// on a machine where page faults are dear that is most of the time, so the
// "warm" variant first makes the allocator keep freed memory (no mmap, no
// trimming) and builds once untimed, so the timed builds reuse pages.
void BM_BuildHierarchy(benchmark::State& state) {
  const auto& mesh = cachedTorus(state.range(0), state.range(1) != 0);
  const bool warm = state.range(2) != 0;
  if (warm) {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    MeshPicker warmUp(mesh, Vec3{});
    benchmark::DoNotOptimize(warmUp);
  }
  int64_t peak = 0, kept = 0, nodes = 0, depth = 0;
  for (auto _ : state) {
    const int64_t before = liveBytes.load();
    peakBytes.store(before);
    auto picker = std::make_unique<MeshPicker>(mesh, Vec3{}, [] { return false; });
    peak = peakBytes.load() - before;
    kept = liveBytes.load() - before;
    nodes = picker->bvh()->nodeCount();
    depth = picker->bvh()->maxDepth;
    benchmark::DoNotOptimize(picker);
  }
  state.SetItemsProcessed(state.iterations() * mesh->triangleCount);
  state.counters["triangles"] = double(mesh->triangleCount);
  state.counters["peakMiB"] = double(peak) / 1048576.0;
  state.counters["keptMiB"] = double(kept) / 1048576.0;
  state.counters["nodes"] = double(nodes);
  state.counters["maxDepth"] = double(depth);
}
// Cold runs first: the warm variant changes the allocator for good.
BENCHMARK(BM_BuildHierarchy)
    ->ArgNames({"triangles", "shuffled", "warm"})
    ->Args({2'000'000, 0, 0})
    ->Args({10'000'000, 0, 0})
    ->Args({2'000'000, 0, 1})
    ->Args({2'000'000, 1, 1})
    ->Args({10'000'000, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Rays from random points of a sphere of radius 150 around the torus:
// "hits" aim at random surface points, "misses" point away from the centre.
std::vector<Ray> rays(const Mesh& mesh, bool hitting, size_t count) {
  std::mt19937 random(hitting ? 1 : 2);
  std::normal_distribution<float> gauss;
  std::uniform_int_distribution<int64_t> triangle(0, mesh.triangleCount - 1);
  std::vector<Ray> list;
  list.reserve(count);
  while (list.size() < count) {
    const Vec3 dir = Vec3{gauss(random), gauss(random), gauss(random)}.normalizedOrZero();
    const Vec3 origin = dir * 150.0f;
    if (hitting) {
      const int64_t t = triangle(random);
      const Vec3 target = (mesh.vertex(t, 0) + mesh.vertex(t, 1) + mesh.vertex(t, 2)) / 3.0f;
      list.push_back({origin, target - origin});
    } else {
      list.push_back({origin, dir});
    }
  }
  return list;
}

// A camera at (0, -200, 120) looking at the centre, rays through a 256 x 256
// grid of a 160 x 160 window around it, in scan-line order: how clicks and
// sweeps over the view arrive. Some rays miss (background and the hole).
std::vector<Ray> cameraRays(size_t side) {
  const Vec3 eye{0, -200, 120};
  const Vec3 forward = (Vec3{} - eye).normalizedOrZero();
  const Vec3 right = Vec3{1, 0, 0};
  const Vec3 up = right.cross(forward).normalizedOrZero();
  std::vector<Ray> list;
  for (size_t row = 0; row < side; ++row) {
    for (size_t column = 0; column < side; ++column) {
      const float x = (float(column) + 0.5f) / float(side) * 160 - 80;
      const float y = (float(row) + 0.5f) / float(side) * 160 - 80;
      list.push_back({eye, right * x + up * y - eye});
    }
  }
  return list;
}

// kind 0: camera rays; 1: random rays that hit; 2: random rays that miss.
void BM_PickHit(benchmark::State& state) {
  const auto& mesh = cachedTorus(2'000'000, false);
  static const MeshPicker picker(mesh, Vec3{});
  const int kind = static_cast<int>(state.range(0));
  const std::vector<Ray> list = kind == 0 ? cameraRays(256) : rays(*mesh, kind == 1, 65536);
  size_t i = 0;
  int64_t hits = 0;
  for (auto _ : state) {
    const auto hit = picker.pickHit(list[i]);
    hits += hit ? 1 : 0;
    benchmark::DoNotOptimize(hit);
    i = (i + 1) % list.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["hitFraction"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_PickHit)->ArgName("kind")->Arg(0)->Arg(1)->Arg(2);

}  // namespace
