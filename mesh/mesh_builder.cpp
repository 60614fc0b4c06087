#include "mesh/mesh_builder.h"

#include <algorithm>

#include "mesh/memory.h"

namespace quenlo::mesh {

namespace {

// Allocates exactly n elements (a plain resize would round the capacity up)
// and advises huge pages for the new block before it is touched.
template <typename T>
void reserveExactly(std::vector<T>& v, size_t n) {
  if (n <= v.capacity()) return;
  std::vector<T> fresh;
  fresh.reserve(n);
  adviseHugePages(fresh.data(), n * sizeof(T));
  fresh.assign(v.begin(), v.end());
  v.swap(fresh);
}

}  // namespace

MeshBuilder::MeshBuilder(int64_t initialCapacity, int64_t maxTriangles)
    : maxTriangles_(std::clamp<int64_t>(maxTriangles, 1, maxTrianglesLimit)),
      firstCapacity_(std::min(maxTriangles_, std::max<int64_t>(initialCapacity, 16))) {}

void MeshBuilder::expectTriangles(int64_t count) {
  if (overflowed_ || triangleCount_ > 0) return;
  if (count > maxTriangles_) {
    overflow();
    return;
  }
  if (count > capacity_) {
    if (built_) reclaimStorage();
    grow(count);
  }
}

void MeshBuilder::triangle(Vec3 p, Vec3 q, Vec3 r, uint32_t argb) {
  if (overflowed_) return;
  if (built_) reclaimStorage();
  if (triangleCount_ == capacity_) {
    if (triangleCount_ >= maxTriangles_) {
      overflow();
      return;
    }
    grow(capacity_ == 0 ? firstCapacity_
                        : std::min(triangleCount_ + triangleCount_ / 2 + 1024, maxTriangles_));
  }

  float* out = positions_.data() + 9 * triangleCount_;
  out[0] = p.x, out[1] = p.y, out[2] = p.z;
  out[3] = q.x, out[4] = q.y, out[5] = q.z;
  out[6] = r.x, out[7] = r.y, out[8] = r.z;

  if (argb != noColor && !colors_) {
    passLargeAllocation(capacity_ * 4);
    colors_.emplace();
    reserveExactly(*colors_, static_cast<size_t>(capacity_));
    colors_->resize(static_cast<size_t>(capacity_), noColor);
  }
  if (colors_) (*colors_)[triangleCount_] = argb;

  ++triangleCount_;
  // A NaN component compares false and never replaces the stored value.
  for (Vec3 v : {p, q, r}) {
    lo_.x = v.x < lo_.x ? v.x : lo_.x;
    lo_.y = v.y < lo_.y ? v.y : lo_.y;
    lo_.z = v.z < lo_.z ? v.z : lo_.z;
    hi_.x = v.x > hi_.x ? v.x : hi_.x;
    hi_.y = v.y > hi_.y ? v.y : hi_.y;
    hi_.z = v.z > hi_.z ? v.z : hi_.z;
  }
}

std::shared_ptr<const Mesh> MeshBuilder::build() {
  if (overflowed_) return nullptr;
  if (built_) return built_;
  const Bounds bounds = triangleCount_ == 0 ? Bounds::empty : Bounds{lo_, hi_};
  built_ = Mesh::make(std::move(positions_), triangleCount_, bounds, std::move(colors_));
  positions_ = {};
  colors_.reset();
  return built_;
}

// Growing to n triangles: positions extended with zeros to exactly 9n
// floats, colours (when present) to exactly n entries.
void MeshBuilder::grow(int64_t n) {
  passLargeAllocation(n * 36);
  reserveExactly(positions_, static_cast<size_t>(9 * n));
  positions_.resize(static_cast<size_t>(9 * n), 0.0f);
  if (colors_) {
    passLargeAllocation(n * 4);
    reserveExactly(*colors_, static_cast<size_t>(n));
    colors_->resize(static_cast<size_t>(n), noColor);
  }
  capacity_ = n;
}

void MeshBuilder::overflow() {
  overflowed_ = true;
  positions_ = {};
  colors_.reset();
  built_.reset();
  capacity_ = 0;
  if (onOverflow) onOverflow();
}

// The built mesh owns the storage; copy it back so that the mesh stays as
// it was handed out.
void MeshBuilder::reclaimStorage() {
  std::shared_ptr<const Mesh> mesh = std::move(built_);
  built_.reset();
  passLargeAllocation(capacity_ * 36);
  reserveExactly(positions_, static_cast<size_t>(9 * capacity_));
  positions_.assign(mesh->positions.begin(), mesh->positions.end());
  if (mesh->triangleColors) colors_ = *mesh->triangleColors;
}

}  // namespace quenlo::mesh
