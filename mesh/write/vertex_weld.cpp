#include "mesh/write/vertex_weld.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "mesh/long_int_map.h"
#include "mesh/memory.h"
#include "mesh/mesh_load_error.h"
#include "mesh/vertex_key.h"

namespace quenlo::mesh {

namespace {

// Open-addressing table from vertex key to vertex number + 1 (0 = free
// slot), key and value side by side so a probe touches one cache line. The
// keys are already mixed, so the low bits pick the slot; collisions probe
// the next slot.
class KeyTable final {
 public:
  explicit KeyTable(int64_t expected) { allocate(hashTableCapacity(expected)); }

  void prefetch(uint64_t key) const { __builtin_prefetch(&slots_[key & mask_]); }

  // The vertex number stored under `key`, or `next` after storing it.
  int64_t findOrInsert(uint64_t key, int64_t next) {
    uint64_t i = key & mask_;
    while (slots_[i].value != 0) {
      if (slots_[i].key == key) return slots_[i].value - 1;
      i = (i + 1) & mask_;
    }
    slots_[i] = {key, next + 1};
    if (++count_ * 4 > cap_ * 3) grow();
    return next;
  }

 private:
  struct Slot {
    uint64_t key;
    int64_t value;  // vertex number + 1; 0 = free
  };
  struct Free {
    void operator()(Slot* p) const { std::free(p); }
  };

  void allocate(int64_t cap) {
    passLargeAllocation(cap * int64_t(sizeof(Slot)));
    // calloc: the kernel's zero pages make a fresh table free of charge.
    Slot* slots = static_cast<Slot*>(std::calloc(size_t(cap), sizeof(Slot)));
    if (slots == nullptr) throw std::bad_alloc();
    adviseHugePages(slots, size_t(cap) * sizeof(Slot));
    slots_.reset(slots);
    cap_ = cap;
    mask_ = uint64_t(cap - 1);
  }

  void grow() {
    std::unique_ptr<Slot[], Free> old = std::move(slots_);
    const int64_t oldCap = cap_;
    allocate(oldCap * 2);
    for (int64_t j = 0; j < oldCap; ++j) {
      if (old[j].value == 0) continue;
      uint64_t i = old[j].key & mask_;
      while (slots_[i].value != 0) i = (i + 1) & mask_;
      slots_[i] = old[j];
    }
  }

  std::unique_ptr<Slot[], Free> slots_;
  int64_t cap_ = 0;
  uint64_t mask_ = 0;
  int64_t count_ = 0;
};

// Triangles whose corner keys are computed and prefetched before the first
// of them is looked up: the table's cache misses then overlap.
constexpr int64_t kBatch = 16;

}  // namespace

WeldedVertices weldVertices(const Mesh& mesh, int64_t maxVertices,
                            const std::function<bool()>& isCancelled,
                            CollapsedTriangles collapsed) {
  const int64_t n = mesh.triangleCount;
  const int64_t corners = 3 * n;
  const float* p = mesh.positions.data();
  const bool dropCollapsed = collapsed == CollapsedTriangles::drop;
  WeldedVertices welded;
  // Closed meshes have about half as many vertices as triangles; open
  // surfaces a few more.
  welded.positions.reserve(size_t(3 * (n / 2 + n / 32 + 16)));
  adviseHugePages(welded.positions.data(), welded.positions.capacity() * sizeof(float));
  welded.indices.reserve(size_t(corners));
  adviseHugePages(welded.indices.data(), size_t(corners) * sizeof(int32_t));
  welded.indices.resize(size_t(corners));
  KeyTable table(3 * n / 2 + 16);
  std::vector<float>& positions = welded.positions;
  int32_t* indices = welded.indices.data();
  int64_t vertexCount = 0;
  int64_t kept = 0;
  uint64_t keys[3 * kBatch];
  for (int64_t start = 0; start < n; start += kBatch) {
    if (isCancelled && start % (kBatch * 2048) == 0 && isCancelled()) throw MeshLoadError::cancelled();
    const int64_t count = std::min(kBatch, n - start);
    const float* batch = p + 9 * start;
    for (int64_t j = 0; j < 3 * count; ++j) {
      const float* c = batch + 3 * j;
      keys[j] = vertexHash(c[0], c[1], c[2]);
      table.prefetch(keys[j]);
    }
    for (int64_t t = 0; t < count; ++t) {
      const uint64_t* key = keys + 3 * t;
      int32_t* out = indices + 3 * (start + t);
      // Equal keys are one vertex: such a triangle has no three distinct corners.
      if (dropCollapsed && (key[0] == key[1] || key[1] == key[2] || key[0] == key[2])) {
        out[0] = out[1] = out[2] = -1;
        continue;
      }
      for (int k = 0; k < 3; ++k) {
        const int64_t vertex = table.findOrInsert(key[k], vertexCount);
        if (vertex == vertexCount) {
          if (vertexCount == maxVertices) throw MeshLoadError::tooLarge(n, std::nullopt);
          const float* c = batch + 9 * t + 3 * k;
          if (positions.size() + 3 > positions.capacity()) {
            const int64_t old = int64_t(positions.capacity());
            positions.reserve(size_t(grownCapacity(old, old + 3, int64_t(sizeof(float)))));
            adviseHugePages(positions.data(), positions.capacity() * sizeof(float));
          }
          positions.insert(positions.end(), c, c + 3);
          ++vertexCount;
        }
        out[k] = int32_t(vertex);
      }
      ++kept;
    }
  }
  welded.triangleCount = kept;
  return welded;
}

void requireFiniteCoordinates(const Mesh& mesh) {
  if (!allFinite(mesh.positions.data(), 9 * mesh.triangleCount))
    throw MeshLoadError::corrupt("mesh has a non-finite coordinate");
}

bool allFinite(const float* values, int64_t count) {
  // A float is NaN or infinite exactly when its eight exponent bits are all
  // ones: seee eeee emmm ... with every e set. The flags are OR-ed without
  // branches so the loop vectorises.
  uint32_t bad = 0;
  for (int64_t i = 0; i < count; ++i) {
    const uint32_t bits = std::bit_cast<uint32_t>(values[i]);
    bad |= uint32_t((bits & 0x7f800000u) == 0x7f800000u);
  }
  return bad == 0;
}

void writeHexRgb(uint32_t argb, char* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int i = 0; i < 6; ++i) out[i] = kHex[(argb >> (20 - 4 * i)) & 15];
}

std::string colorMaterialName(uint32_t argb) {
  if (argb == 0) return "none";
  std::string name = "color_000000";
  writeHexRgb(argb, name.data() + 6);
  return name;
}

}  // namespace quenlo::mesh
