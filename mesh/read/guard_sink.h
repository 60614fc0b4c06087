// The per-triangle guard in front of a read pass's receiving sink.
//
// Every reader passes each triangle it produces through accept(), which, in
// this order: drops (and counts in nonFinite) a triangle with a coordinate
// that is NaN, infinite or beyond 1e7 in magnitude; raises tooLarge once more
// than maxTriangles usable triangles arrive; counts it; notes whether some
// accepted triangle has area; every 4096 accepted triangles polls
// isCancelled (MeshLoadError::cancelled) and then failureCheck; and passes the
// triangle on with its colour (0 when readColors is false). finish() is the
// verdict after the read: it raises MeshLoadError::corrupt when nothing
// usable came out of the source.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>

#include "mesh/mesh_load_error.h"
#include "mesh/triangle_sink.h"
#include "mesh/vec3.h"

namespace quenlo::mesh {

// Largest coordinate magnitude of a usable triangle (1e7 itself passes).
inline constexpr float maxCoordinateMagnitude = 10'000'000.0f;

// Triangles between two polls of cancellation and failureCheck.
inline constexpr int64_t guardPollInterval = 4096;

// True when every coordinate is finite and at most 1e7 in magnitude.
inline bool coordinatesUsable(Vec3 p, Vec3 q, Vec3 r) {
  // NaN fails every comparison, infinity fails <=; non-short-circuit & keeps
  // this branch-free.
  const float m = maxCoordinateMagnitude;
  return (std::fabs(p.x) <= m) & (std::fabs(p.y) <= m) & (std::fabs(p.z) <= m) &
         (std::fabs(q.x) <= m) & (std::fabs(q.y) <= m) & (std::fabs(q.z) <= m) &
         (std::fabs(r.x) <= m) & (std::fabs(r.y) <= m) & (std::fabs(r.z) <= m);
}

// In double: |(q - p) x (r - p)| > 1e-6 x the largest squared edge length.
bool triangleHasArea(Vec3 p, Vec3 q, Vec3 r);

class GuardSink final {
 public:
  // Asks the receiver whether it has failed (for receivers that cannot throw).
  using FailureCheck = std::function<std::optional<MeshLoadError>()>;

  // `next` is not owned and must outlive the guard. An empty isCancelled
  // never cancels.
  GuardSink(TriangleSink& next, int64_t maxTriangles, bool readColors,
            std::function<bool()> isCancelled)
      : next(next),
        maxTriangles(maxTriangles),
        readColors(readColors),
        isCancelled(std::move(isCancelled)) {}

  void accept(Vec3 p, Vec3 q, Vec3 r, uint32_t argb) {
    if (!coordinatesUsable(p, q, r)) {
      ++nonFinite;
      return;
    }
    if (accepted >= maxTriangles) throwTooLarge();
    ++accepted;
    if (!hasArea) hasArea = triangleHasArea(p, q, r);
    if ((accepted & (guardPollInterval - 1)) == 0) poll();
    next.triangle(p, q, r, readColors ? argb : 0);
  }

  // Raises corrupt "no triangle with finite coordinates" when nothing was
  // accepted, "<nonFinite> of <total> triangles have unusable coordinates"
  // when at least as many were dropped as accepted, and "every triangle has
  // zero area" when no accepted triangle has area.
  void finish() const;

  TriangleSink& next;
  int64_t maxTriangles;
  bool readColors;
  std::function<bool()> isCancelled;
  FailureCheck failureCheck;
  int64_t accepted = 0;
  int64_t nonFinite = 0;
  bool hasArea = false;

 private:
  [[noreturn]] void throwTooLarge() const;
  void poll() const;
};

}  // namespace quenlo::mesh
