// Growable triangle store that builds a Mesh, up to a limit.
//
// Fed through TriangleSink; once more than maxTriangles triangles arrive (or
// a larger count is announced before the first one) it overflows: the
// storage is released, onOverflow is called once, and build() returns
// nothing. The load driver then switches to a reduced second pass.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "mesh/mesh.h"
#include "mesh/triangle_sink.h"

namespace quenlo::mesh {

class MeshBuilder final : public TriangleSink {
 public:
  static constexpr int64_t defaultInitialCapacity = 65536;
  static constexpr int64_t maxTrianglesLimit = 200'000'000;

  // maxTriangles is clamped to 1...maxTrianglesLimit; firstCapacity =
  // min(maxTriangles, max(initialCapacity, 16)). Nothing is allocated yet.
  explicit MeshBuilder(int64_t initialCapacity = defaultInitialCapacity,
                       int64_t maxTriangles = maxTrianglesLimit);

  // Ignored once overflowed or after the first triangle. A count above
  // maxTriangles overflows at once; a count above the capacity grows the
  // storage to exactly that count; zero and negative counts do nothing.
  void expectTriangles(int64_t count) override;

  void triangle(Vec3 p, Vec3 q, Vec3 r, uint32_t argb) override;

  // Nothing when overflowed; otherwise a mesh over the storage as it stands
  // (positions of 9 * capacity floats, bounds of all corners or
  // Bounds::empty, colours only when some triangle had a non-zero colour).
  // The builder is not reset: the mesh takes over the storage, and a later
  // triangle first copies it back, so the mesh never changes.
  std::shared_ptr<const Mesh> build();

  int64_t maxTriangles() const { return maxTriangles_; }
  int64_t firstCapacity() const { return firstCapacity_; }
  int64_t capacity() const { return capacity_; }
  int64_t triangleCount() const { return triangleCount_; }
  bool overflowed() const { return overflowed_; }

  // Called once, at the moment of overflow.
  std::function<void()> onOverflow;

 private:
  void grow(int64_t n);
  void overflow();
  void reclaimStorage();

  int64_t maxTriangles_;
  int64_t firstCapacity_;
  int64_t capacity_ = 0;
  int64_t triangleCount_ = 0;
  bool overflowed_ = false;
  std::vector<float> positions_;
  std::optional<std::vector<uint32_t>> colors_;
  Vec3 lo_{Bounds::kInf, Bounds::kInf, Bounds::kInf};
  Vec3 hi_{-Bounds::kInf, -Bounds::kInf, -Bounds::kInf};
  std::shared_ptr<const Mesh> built_;  // holds the storage after build()
};

}  // namespace quenlo::mesh
