#include "mesh/geometry/mesh_picker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "mesh/memory.h"
#include "mesh/mesh_load_error.h"
#include "mesh/precondition.h"

namespace quenlo::mesh {
namespace {

constexpr int64_t kCancelCheckWork = 1'048'576;
constexpr int64_t kLeafSize = 4;

struct RayD {
  double ox, oy, oz;
  double dx, dy, dz;
};

RayD widen(Vec3 origin, Vec3 direction) {
  return {origin.x, origin.y, origin.z, direction.x, direction.y, direction.z};
}

// Moeller-Trumbore in 64 bits, both sides, barycentric tolerance 1e-7. On a
// hit returns true with t >= 0 (t may be NaN for non-finite triangles; the
// caller's strict comparison never keeps it).
inline bool intersect(const float* c, const RayD& r, double& t) {
  const double c0x = c[0], c0y = c[1], c0z = c[2];
  const double e1x = double(c[3]) - c0x, e1y = double(c[4]) - c0y, e1z = double(c[5]) - c0z;
  const double e2x = double(c[6]) - c0x, e2y = double(c[7]) - c0y, e2z = double(c[8]) - c0z;
  const double px = r.dy * e2z - r.dz * e2y;
  const double py = r.dz * e2x - r.dx * e2z;
  const double pz = r.dx * e2y - r.dy * e2x;
  const double det = e1x * px + e1y * py + e1z * pz;
  if (det == 0 || det != det) return false;
  const double inv = 1.0 / det;
  const double sx = r.ox - c0x, sy = r.oy - c0y, sz = r.oz - c0z;
  const double u = (sx * px + sy * py + sz * pz) * inv;
  if (u < -1e-7 || u > 1.0000001) return false;
  const double qx = sy * e1z - sz * e1y;
  const double qy = sz * e1x - sx * e1z;
  const double qz = sx * e1y - sy * e1x;
  const double v = (r.dx * qx + r.dy * qy + r.dz * qz) * inv;
  if (v < -1e-7 || u + v > 1.0000001) return false;
  t = (e2x * qx + e2y * qy + e2z * qz) * inv;
  return !(t < 0);
}

std::optional<PickHit> bruteForceHit(const Mesh& mesh, Vec3 origin, Vec3 direction) {
  const RayD ray = widen(origin, direction);
  const float* positions = mesh.positions.data();
  double best = std::numeric_limits<double>::infinity();
  int64_t bestIndex = -1;
  for (int64_t i = 0; i < mesh.triangleCount; ++i) {
    double t;
    if (intersect(positions + 9 * i, ray, t) && t < best) {
      best = t;
      bestIndex = i;
    }
  }
  return PickHit::make(mesh, origin, direction, bestIndex, best);
}

// Scratch entry of the build: three times the centroid and the triangle.
struct Centroid {
  float x, y, z;
  int32_t index;
};

struct BuildEntry {
  int32_t node;
  int32_t lo;
  int32_t hi;
  int32_t depth;
};


}  // namespace

std::optional<PickHit> PickHit::make(const Mesh& mesh, Vec3 origin, Vec3 direction,
                                     int64_t index, double t) {
  if (index < 0) return std::nullopt;
  const Vec3 c0 = mesh.vertex(index, 0);
  const Vec3 e1f = mesh.vertex(index, 1) - c0;
  const Vec3 e2f = mesh.vertex(index, 2) - c0;
  const double e1x = e1f.x, e1y = e1f.y, e1z = e1f.z;
  const double e2x = e2f.x, e2y = e2f.y, e2z = e2f.z;
  double nx = e1y * e2z - e1z * e2y;
  double ny = e1z * e2x - e1x * e2z;
  double nz = e1x * e2y - e1y * e2x;
  const double squared = nx * nx + ny * ny + nz * nz;
  if (squared > 0) {
    const double length = std::sqrt(squared);
    nx /= length;
    ny /= length;
    nz /= length;
  }
  const RayD r = widen(origin, direction);
  if (nx * r.dx + ny * r.dy + nz * r.dz > 0) {
    nx = -nx;
    ny = -ny;
    nz = -nz;
  }
  PickHit hit;
  hit.point = {static_cast<float>(r.ox + t * r.dx), static_cast<float>(r.oy + t * r.dy),
               static_cast<float>(r.oz + t * r.dz)};
  hit.triangleIndex = index;
  hit.distance = static_cast<float>(t);
  hit.normal = {static_cast<float>(nx), static_cast<float>(ny), static_cast<float>(nz)};
  return hit;
}

int32_t Bvh::appendNode() {
  const size_t index = count.size();
  // Node indices are 32-bit; a hierarchy that would need more is answered
  // like any other build that does not fit: the picker searches without it.
  if (index >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) throw MemoryPressure(0);
  // The four lists always share one size and one capacity.
  if (index == count.capacity()) {
    const int64_t old = static_cast<int64_t>(index);
    const size_t grown = static_cast<size_t>(grownCapacity(old, old + 1, 4 * sizeof(int32_t)));
    left.reserve(grown);
    right.reserve(grown);
    start.reserve(grown);
    count.reserve(grown);
  }
  left.push_back(0);
  right.push_back(0);
  start.push_back(0);
  count.push_back(0);
  return static_cast<int32_t>(index);
}

Bvh Bvh::build(const Mesh& mesh, const std::function<bool()>& isCancelled, int64_t availableBytes) {
  const int64_t n = mesh.triangleCount;
  QUENLO_PRECONDITION(n >= 0 && n <= std::numeric_limits<int32_t>::max());
  const auto checkCancelled = [&] {
    if (isCancelled && isCancelled()) throw MeshLoadError::cancelled();
  };

  try {
    const int64_t estimate = 20 * n + 80 * (n / 4);
    if (availableBytes > 0 && estimate > availableBytes) throw MemoryPressure(availableBytes);
    passLargeAllocation(estimate);

    Bvh bvh;
    const float* positions = mesh.positions.data();
    // Left uninitialised: every entry is written before it is read.
    const std::unique_ptr<Centroid[]> items(new Centroid[static_cast<size_t>(n)]);
    for (int64_t i = 0; i < n; ++i) {
      const float* c = positions + 9 * i;
      items[i] = {c[0] + c[3] + c[6], c[1] + c[4] + c[7], c[2] + c[5] + c[8], static_cast<int32_t>(i)};
    }

    const size_t reserved = static_cast<size_t>(2 * ((n + kLeafSize - 1) / kLeafSize) + 1);
    bvh.left.reserve(reserved);
    bvh.right.reserve(reserved);
    bvh.start.reserve(reserved);
    bvh.count.reserve(reserved);
    bvh.appendNode();

    std::vector<BuildEntry> stack;
    stack.push_back({0, 0, static_cast<int32_t>(n), 0});
    int64_t work = 0;
    int64_t maxDepth = 0;
    while (!stack.empty()) {
      const BuildEntry entry = stack.back();
      stack.pop_back();
      maxDepth = std::max<int64_t>(maxDepth, entry.depth);
      work += entry.hi - entry.lo;
      if (work > kCancelCheckWork) {
        checkCancelled();
        work = 0;
      }
      const int32_t lo = entry.lo, hi = entry.hi;
      if (hi - lo <= kLeafSize) {
        bvh.start[entry.node] = lo;
        bvh.count[entry.node] = hi - lo;
        continue;
      }

      // Box of the centroid sums; NaN compares false and is skipped.
      constexpr float inf = std::numeric_limits<float>::infinity();
      float minX = inf, minY = inf, minZ = inf, maxX = -inf, maxY = -inf, maxZ = -inf;
      for (int32_t k = lo; k < hi; ++k) {
        const Centroid& c = items[k];
        if (c.x < minX) minX = c.x;
        if (c.x > maxX) maxX = c.x;
        if (c.y < minY) minY = c.y;
        if (c.y > maxY) maxY = c.y;
        if (c.z < minZ) minZ = c.z;
        if (c.z > maxZ) maxZ = c.z;
      }
      const float ex = maxX - minX, ey = maxY - minY, ez = maxZ - minZ;
      int axis = 2;
      float split = (minZ + maxZ) * 0.5f;
      if (ex >= ey && ex >= ez) {
        axis = 0;
        split = (minX + maxX) * 0.5f;
      } else if (ey >= ez) {
        axis = 1;
        split = (minY + maxY) * 0.5f;
      }

      int32_t i = lo, j = hi - 1;
      const auto key = [axis](const Centroid& c) { return axis == 0 ? c.x : axis == 1 ? c.y : c.z; };
      while (i <= j) {
        if (key(items[i]) < split) {
          ++i;
        } else {
          if (i != j) std::swap(items[i], items[j]);
          --j;
        }
      }
      int32_t mid = i;
      if (mid == lo || mid == hi) mid = static_cast<int32_t>((int64_t{lo} + hi) / 2);

      const int32_t l = bvh.appendNode();
      const int32_t r = bvh.appendNode();
      bvh.left[entry.node] = l;
      bvh.right[entry.node] = r;
      bvh.count[entry.node] = 0;
      stack.push_back({r, mid, hi, entry.depth + 1});
      stack.push_back({l, lo, mid, entry.depth + 1});
    }
    bvh.maxDepth = maxDepth;

    const int64_t m = bvh.nodeCount();
    passLargeAllocation(m * 40);
    bvh.bounds.assign(static_cast<size_t>(6 * m), 0.0f);
    for (int64_t node = m - 1; node >= 0; --node) {
      float* box = bvh.bounds.data() + 6 * node;
      if (bvh.count[node] > 0) {
        constexpr float inf = std::numeric_limits<float>::infinity();
        float lo[3] = {inf, inf, inf}, hi[3] = {-inf, -inf, -inf};
        const int32_t first = bvh.start[node], last = first + bvh.count[node];
        for (int32_t k = first; k < last; ++k) {
          const float* c = positions + 9 * int64_t{items[k].index};
          for (int corner = 0; corner < 9; ++corner) {
            const float v = c[corner];
            const int a = corner % 3;
            if (v < lo[a]) lo[a] = v;
            if (v > hi[a]) hi[a] = v;
          }
        }
        std::copy(lo, lo + 3, box);
        std::copy(hi, hi + 3, box + 3);
        continue;
      }
      const float* a = bvh.bounds.data() + 6 * int64_t{bvh.left[node]};
      const float* b = bvh.bounds.data() + 6 * int64_t{bvh.right[node]};
      for (int k = 0; k < 3; ++k) box[k] = std::min(a[k], b[k]);
      for (int k = 3; k < 6; ++k) box[k] = std::max(a[k], b[k]);
    }
    checkCancelled();

    bvh.order.resize(static_cast<size_t>(n));
    for (int64_t k = 0; k < n; ++k) bvh.order[k] = items[k].index;
    return bvh;
  } catch (const std::bad_alloc&) {
    throw MemoryPressure(availableMemoryBytes());
  }
}

MeshPicker::MeshPicker(std::shared_ptr<const Mesh> mesh, Vec3 offset,
                       const std::function<bool()>& isCancelled,
                       const std::function<int64_t()>& availableMemory)
    : mesh_(std::move(mesh)), offset_(offset) {
  QUENLO_PRECONDITION(mesh_ != nullptr);
  const int64_t n = mesh_->triangleCount;
  // Above INT32_MAX triangles the 32-bit indices of the hierarchy would
  // overflow; such a mesh is searched triangle by triangle.
  if (n <= bruteForceLimit || n > std::numeric_limits<int32_t>::max()) return;
  try {
    const int64_t available = availableMemory ? availableMemory() : 0;
    bvh_ = std::make_unique<const Bvh>(Bvh::build(*mesh_, isCancelled, available));
  } catch (const MemoryPressure&) {
    bvh_.reset();
  } catch (const std::bad_alloc&) {
    bvh_.reset();
  }
}

std::optional<PickHit> MeshPicker::pickHit(const Ray& ray) const {
  if (mesh_->triangleCount <= 0) return std::nullopt;
  const Vec3 origin = ray.origin - offset_;
  std::optional<PickHit> hit =
      bvh_ ? traverse(origin, ray.direction) : bruteForceHit(*mesh_, origin, ray.direction);
  if (hit) hit->point = hit->point + offset_;
  return hit;
}

std::optional<Vec3> MeshPicker::pick(const Ray& ray) const {
  const std::optional<PickHit> hit = pickHit(ray);
  if (!hit) return std::nullopt;
  return hit->point;
}

std::optional<PickHit> MeshPicker::pickBruteForce(const Mesh& mesh, const Ray& ray) {
  return bruteForceHit(mesh, ray.origin, ray.direction);
}

namespace {

// Slab test in 32 bits. Returns the entry value tmin - (1e-5 |tmin| + 1e-6)
// of a hit box, or NaN for a miss.
struct Slabs {
  float o[3];
  float inv[3];
  bool parallel[3];

  // The axes are taken in the order x, y, z. A box is missed as soon as
  // tmin > tmax; checking once at the end gives the same answer because
  // later axes only raise tmin and lower tmax (a NaN t changes neither).
  float entry(const float* box) const {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    float tmin = 0;
    float tmax = std::numeric_limits<float>::infinity();
    for (int a = 0; a < 3; ++a) {
      const float lo = box[a], hi = box[a + 3];
      if (parallel[a]) {
        if (o[a] < lo || o[a] > hi) return nan;
        continue;
      }
      const float t1 = (lo - o[a]) * inv[a];
      const float t2 = (hi - o[a]) * inv[a];
      tmin = std::max(tmin, std::min(t1, t2));
      tmax = std::min(tmax, std::max(t1, t2));
    }
    if (tmin > tmax) return nan;
    return tmin - (1e-5f * std::fabs(tmin) + 1e-6f);
  }
};

// A node waiting on the walk's stack with what opening it needs: its box's
// entry value, its triangle count and its first child (inner node) or first
// position in `order` (leaf). These are read when the parent tests the
// node's box, all at once, so a step down the tree waits for memory once.
struct WalkEntry {
  int32_t node;
  float entry;
  int32_t count;
  int32_t first;
};

}  // namespace

std::optional<PickHit> MeshPicker::traverse(Vec3 origin, Vec3 direction) const {
  const Bvh& bvh = *bvh_;
  const RayD ray = widen(origin, direction);
  Slabs slabs{};
  for (int a = 0; a < 3; ++a) {
    const ModelAxis axis = static_cast<ModelAxis>(a);
    slabs.o[a] = origin[axis];
    slabs.parallel[a] = direction[axis] == 0;
    slabs.inv[a] = slabs.parallel[a] ? 0.0f : 1.0f / direction[axis];
  }

  // A depth-first walk never holds more than one pending sibling per level
  // plus the node in hand, so 2 * maxDepth + 8 entries always suffice.
  const size_t capacity = static_cast<size_t>(2 * bvh.maxDepth + 8);
  std::array<WalkEntry, 256> local;
  std::vector<WalkEntry> heap;
  WalkEntry* stack = local.data();
  if (capacity > local.size()) {
    heap.resize(capacity);
    stack = heap.data();
  }
  size_t top = 0;

  const float* bounds = bvh.bounds.data();
  const float* positions = mesh_->positions.data();
  double best = std::numeric_limits<double>::infinity();
  int64_t bestIndex = -1;

  // Each box is tested once, when its parent is opened (the root here); the
  // entry value rides on the stack and is compared with the best t on pop.
  const int32_t* counts = bvh.count.data();
  const int32_t* lefts = bvh.left.data();
  const int32_t* starts = bvh.start.data();
  const auto waiting = [&](int32_t node, float entry) {
    // Three independent loads; the choice waits for none of them.
    const int32_t count = counts[node], start = starts[node], left = lefts[node];
    return WalkEntry{node, entry, count, count >= 1 ? start : left};
  };
  const float rootEntry = slabs.entry(bounds);
  if (rootEntry == rootEntry) stack[top++] = waiting(0, rootEntry);
  while (top > 0) {
    const WalkEntry current = stack[--top];
    if (double(current.entry) > best) continue;
    if (current.count >= 1) {
      for (int32_t k = current.first; k < current.first + current.count; ++k) {
        const int32_t triangle = bvh.order[k];
        double t;
        if (intersect(positions + 9 * int64_t{triangle}, ray, t) && t < best) {
          best = t;
          bestIndex = triangle;
        }
      }
      continue;
    }
    // Children are appended in pairs: right = left + 1.
    const int32_t l = current.first, r = l + 1;
    const float el = slabs.entry(bounds + 6 * int64_t{l});
    const float er = slabs.entry(bounds + 6 * int64_t{r});
    const bool hitL = el == el, hitR = er == er;
    QUENLO_PRECONDITION(top + 2 <= capacity);
    if (hitL && hitR) {
      // The nearer child goes on top; on a tie the left one.
      if (el > er) {
        stack[top++] = waiting(l, el);
        stack[top++] = waiting(r, er);
      } else {
        stack[top++] = waiting(r, er);
        stack[top++] = waiting(l, el);
      }
    } else if (hitL) {
      stack[top++] = waiting(l, el);
    } else if (hitR) {
      stack[top++] = waiting(r, er);
    }
  }
  return PickHit::make(*mesh_, origin, direction, bestIndex, best);
}

}  // namespace quenlo::mesh
