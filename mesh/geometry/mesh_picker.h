// Ray picking: the first surface point of a mesh that a ray meets.
//
// A MeshPicker is made once per mesh and drawing offset. Above
// bruteForceLimit triangles it builds a flat bounding-volume hierarchy over
// the triangles; smaller meshes, meshes of more than INT32_MAX triangles and
// builds that met MemoryPressure are searched triangle by triangle. Rays and
// hits are in view coordinates (model coordinates + offset). Triangles are
// tested in 64-bit floats, hit from both sides, with a tolerance of 1e-7 on
// the barycentric coordinates; boxes in 32-bit floats with an entry
// tolerance of 1e-5 * |t| + 1e-6. After construction nothing changes, so
// pickHit may run on any thread and concurrently.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "mesh/memory.h"
#include "mesh/mesh.h"

namespace quenlo::mesh {

struct PickHit {
  // From pickHit in view coordinates; from pickBruteForce in the ray's own.
  Vec3 point;
  int64_t triangleIndex = -1;
  // Ray parameter t of the hit, in units of the direction's length.
  float distance = 0;
  // Unit normal of the triangle turned so that normal . direction <= 0; the
  // zero vector for a triangle whose edge cross product has length 0.
  Vec3 normal;

  // Builds the hit from triangle `index` (-1 = no hit) and its t for the
  // ray (origin, direction) the search ran with.
  static std::optional<PickHit> make(const Mesh& mesh, Vec3 origin, Vec3 direction,
                                     int64_t index, double t);

  friend bool operator==(const PickHit&, const PickHit&) = default;
};

// The hierarchy: node data in parallel flat lists. Node 0 is the root;
// children are appended in pairs after their parent; a leaf has count 1 to 4
// and its triangles at order[start ..< start + count]; an inner node has
// count 0. Every box holds its children's boxes and its triangles' corners
// (NaN coordinates skipped).
class Bvh {
 public:
  std::vector<int32_t> order;
  std::vector<float> bounds;  // 6 per node: min x, y, z, max x, y, z
  std::vector<int32_t> left;
  std::vector<int32_t> right;
  std::vector<int32_t> start;
  std::vector<int32_t> count;
  int64_t maxDepth = 0;

  // Builds the hierarchy of a mesh of at most INT32_MAX triangles, calling
  // isCancelled after every 1,048,576 triangles of splitting work and once
  // at the end; throws MeshLoadError::cancelled() when it answers true.
  // Throws MemoryPressure when the estimated size (20 n + 80 (n / 4) bytes)
  // exceeds `availableBytes` (a value <= 0 means unknown and is not
  // checked), when an allocation fails, or when the node count would not
  // fit 32-bit indices.
  static Bvh build(const Mesh& mesh, const std::function<bool()>& isCancelled,
                   int64_t availableBytes);

  int64_t nodeCount() const { return static_cast<int64_t>(count.size()); }

 private:
  int32_t appendNode();
};

class MeshPicker final {
 public:
  static constexpr int64_t bruteForceLimit = 4096;

  // Builds the hierarchy when the mesh has more than bruteForceLimit (and at
  // most INT32_MAX) triangles. Throws MeshLoadError::cancelled() when
  // isCancelled answers true during the build; a MemoryPressure of the
  // build leaves the picker without a hierarchy. `availableMemory` reports
  // the bytes the build may use (<= 0: unknown).
  MeshPicker(std::shared_ptr<const Mesh> mesh, Vec3 offset,
             const std::function<bool()>& isCancelled = {},
             const std::function<int64_t()>& availableMemory = availableMemoryBytes);

  // The nearest hit of a ray in view coordinates, its point in view
  // coordinates; nothing for a miss or a mesh without triangles.
  std::optional<PickHit> pickHit(const Ray& ray) const;
  std::optional<Vec3> pick(const Ray& ray) const;

  // Tests every triangle in index order with a ray in model coordinates;
  // among equal distances the lowest index wins.
  static std::optional<PickHit> pickBruteForce(const Mesh& mesh, const Ray& ray);

  // False when a mesh above bruteForceLimit is searched without a hierarchy.
  bool isPrepared() const { return mesh_->triangleCount <= bruteForceLimit || bvh_ != nullptr; }

  const std::shared_ptr<const Mesh>& mesh() const { return mesh_; }
  Vec3 offset() const { return offset_; }
  // The hierarchy, or null.
  const Bvh* bvh() const { return bvh_.get(); }

 private:
  std::optional<PickHit> traverse(Vec3 origin, Vec3 direction) const;

  std::shared_ptr<const Mesh> mesh_;
  Vec3 offset_;
  std::unique_ptr<const Bvh> bvh_;
};

}  // namespace quenlo::mesh
