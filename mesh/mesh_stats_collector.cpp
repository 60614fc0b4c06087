/*
 * Sums measures over a stream of triangles and turns them into one statistics record. Each
 * triangle updates two separate states: the running sums with the corner extremes, and the edge
 * counter. stats() joins them, since it keeps the edge verdict only when the measures half has
 * counted a triangle, so both halves must be complete before it is called. Both stats() overloads
 * share the cached verdict and end in assemble(), which scales the raw sums.
 */
#include "mesh/mesh_stats_collector.h"

#include <cmath>

#include "mesh/mesh_builder.h"

namespace quenlo::mesh {

MeshStatsCollector::MeshStatsCollector(int64_t closedCheckMaxTriangles)
    : edges_(closedCheckMaxTriangles) {}

void MeshStatsCollector::expectTriangles(int64_t count) { edges_.expectTriangles(count); }

void MeshStatsCollector::triangle(Vec3 p, Vec3 q, Vec3 r, uint32_t) {
  addMeasures(p, q, r);
  addEdges(p, q, r);
}

void MeshStatsCollector::addMeasures(Vec3 p, Vec3 q, Vec3 r) {
  // The first corner becomes the origin for all later sums, so this test has to run before the
  // count is raised. For a closed surface the choice of origin does not change the summed volume.
  if (triangleCount_ == 0) {
    originX_ = p.x;
    originY_ = p.y;
    originZ_ = p.z;
  }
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

  // Corners relative to the origin, in double.
  const double px = p.x - originX_, py = p.y - originY_, pz = p.z - originZ_;
  const double qx = q.x - originX_, qy = q.y - originY_, qz = q.z - originZ_;
  const double rx = r.x - originX_, ry = r.y - originY_, rz = r.z - originZ_;

  // Six times the signed volume of the tetrahedron (origin, P, Q, R).
  volume6_ += px * (qy * rz - qz * ry) + py * (qz * rx - qx * rz) + pz * (qx * ry - qy * rx);

  const double e1x = qx - px, e1y = qy - py, e1z = qz - pz;
  const double e2x = rx - px, e2y = ry - py, e2z = rz - pz;
  const double cx = e1y * e2z - e1z * e2y;
  const double cy = e1z * e2x - e1x * e2z;
  const double cz = e1x * e2y - e1y * e2x;
  const double len = std::sqrt(cx * cx + cy * cy + cz * cz);
  // The cross product's length is twice the triangle's area, and the halving is left to the
  // readers of the sum. A right triangle with legs 3 and 4 adds 12 here for an area of 6.
  area2_ += len;

  // Degenerate when the doubled area is tiny against the longest squared
  // edge: independent of the model's scale.
  const double e3x = rx - qx, e3y = ry - qy, e3z = rz - qz;
  double longest = e1x * e1x + e1y * e1y + e1z * e1z;
  const double l2 = e2x * e2x + e2y * e2y + e2z * e2z;
  const double l3 = e3x * e3x + e3y * e3y + e3z * e3z;
  if (l2 > longest) longest = l2;
  if (l3 > longest) longest = l3;
  // A base of 1000 with a height of 0.0005 gives len 0.5 against a threshold of 1000 * 1000 * 1e-6
  // = 1, so it counts. The comparison includes equality so that three coinciding corners, 0
  // against 0, count too.
  if (len <= longest * 1e-6) ++degenerateCount_;
}

Bounds MeshStatsCollector::bounds() const {
  // Before the first triangle lo_ and hi_ still hold their inverted infinities, so the count
  // decides and not the values.
  return triangleCount_ == 0 ? Bounds::empty : Bounds{lo_, hi_};
}

MeshStats MeshStatsCollector::stats(int64_t objectCount) {
  if (!closedChecked_) {
    const std::optional<EdgeVerdict> verdict = edges_.finish();
    if (verdict && triangleCount_ > 0) {
      closed_ = verdict->isClosed;
      oriented_ = verdict->isOriented;
    }
    // Set even when there was no verdict, so finish() is not asked again and the flags stay
    // absent.
    closedChecked_ = true;
  }
  return assemble(objectCount);
}

MeshStats MeshStatsCollector::stats(int64_t objectCount,
                                    const std::function<bool()>& isCancelled) {
  // Once either overload has taken the verdict, isCancelled is no longer consulted.
  if (!closedChecked_) {
    // Raises MeshLoadError::cancelled(); the verdict stays untaken then.
    const std::optional<EdgeVerdict> verdict =
        triangleCount_ > 0 ? edges_.finish(isCancelled) : edges_.finish();
    if (verdict && triangleCount_ > 0) {
      closed_ = verdict->isClosed;
      oriented_ = verdict->isOriented;
    }
    // Reached only when finish() returned. A throw leaves the flag false, so a later call asks the
    // edge counter again.
    closedChecked_ = true;
  }
  return assemble(objectCount);
}

MeshStats MeshStatsCollector::assemble(int64_t objectCount) const {
  MeshStats stats;
  stats.triangleCount = triangleCount_;
  stats.bounds = bounds();
  // The sign of the sum follows the winding, so a mesh with all its faces turned inside out
  // reports the same volume.
  stats.volume = std::abs(volume6_) / 6;
  stats.surfaceArea = area2_ * 0.5;
  stats.objectCount = objectCount;
  stats.isClosed = closed_;
  stats.degenerateTriangleCount = degenerateCount_;
  stats.isOriented = oriented_;
  return stats;
}

MeshStats MeshStatsCollector::of(const Mesh& mesh, int64_t objectCount,
                                 int64_t closedCheckMaxTriangles) {
  MeshStatsCollector collector(closedCheckMaxTriangles);
  mesh.forEachTriangle(collector);
  return collector.stats(objectCount);
}

void LoadSink::expectTriangles(int64_t count) {
  stats.expectTriangles(count);
  builder.expectTriangles(count);
}

void LoadSink::triangle(Vec3 p, Vec3 q, Vec3 r, uint32_t argb) {
  stats.triangle(p, q, r, argb);
  builder.triangle(p, q, r, argb);
}

}  // namespace quenlo::mesh
