// Planar cross sections of a mesh with a plane perpendicular to one axis.
//
// Every triangle that crosses the plane gives one oriented segment in the
// plane's (u, v) coordinates (see planeAxes); crossing points are
// interpolated from the lower corner so neighbouring triangles produce
// bit-identical points. Segments are joined into loops through a hash table
// of their end points; outward-facing triangles make outer outlines run
// counter-clockwise (positive area) and holes clockwise. A plane at the
// model's bottom or top is moved just inside so the face's outline shows.
// No state is kept between calls; everything runs on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "mesh/mesh.h"

namespace quenlo::mesh {

struct SectionLoop {
  // (u, v) pairs in walking order; a closed loop does not repeat its start.
  std::vector<float> points;
  // Returns to its start and has at least 3 points.
  bool closed = false;
  // Shoelace area of a closed loop (counter-clockwise positive), negated in
  // every loop of a section whose total is negative; 0 for an open loop.
  double signedArea = 0;

  int64_t pointCount() const { return static_cast<int64_t>(points.size() / 2); }
};

struct CrossSection {
  ModelAxis axis = ModelAxis::z;
  // As requested, in model coordinates (before the plane adjustment).
  float position = 0;
  ModelAxis uAxis = ModelAxis::x;
  ModelAxis vAxis = ModelAxis::y;
  std::vector<SectionLoop> loops;
  // Extent and minima of all segment end points along u and v.
  float width = 0;
  float height = 0;
  // |sum of the loops' signed areas|.
  double area = 0;
  // At least one loop and every loop closed.
  bool isClosed = false;
  float minU = 0;
  float minV = 0;
  int64_t segmentCount = 0;

  bool isEmpty() const { return loops.empty(); }
  // The model point of plane coordinates (u, v).
  Vec3 toModel(float u, float v) const;
};

struct SectionResult {
  float width = 0;
  float height = 0;
  double area = 0;
  bool isClosedOutline = false;
  int64_t segmentCount = 0;
  ModelAxis uAxis = ModelAxis::x;
  ModelAxis vAxis = ModelAxis::y;

  // Zero sizes, not closed, no segments, the plane axes of `axis`.
  static SectionResult empty(ModelAxis axis);

  friend bool operator==(const SectionResult&, const SectionResult&) = default;
};

namespace MeshSlicer {

// (u, v) of a cut along `axis`: x -> (y, z), y -> (x, z), z -> (x, y).
std::pair<ModelAxis, ModelAxis> planeAxes(ModelAxis axis);

// The section at `position` in view coordinates of a mesh drawn at `offset`
// (view = model + offset). Never throws and is not cancellable: any error
// gives SectionResult::empty(axis).
SectionResult section(const Mesh& mesh, ModelAxis axis, float position, Vec3 offset);

// The full section at `position` in model coordinates. Calls isCancelled
// before triangle 0 and every 65,536th triangle, and before segment 0 and
// every 65,536th segment while joining; throws MeshLoadError::cancelled()
// when it answers true, and MeshLoadError::tooLarge (no triangle count,
// available bytes as limit) when the end-point table meets MemoryPressure.
CrossSection slice(const Mesh& mesh, ModelAxis axis, float position,
                   const std::function<bool()>& isCancelled);

// The plane height actually cut for a requested position p: p itself unless
// p lies within eps of the bottom (then bottom + eps) or at or below the top
// (then min(p, top - eps)), eps = max(1e-30, extent, |bottom|, |top|) * 1e-6.
double nudgedPosition(const Bounds& bounds, ModelAxis axis, float position);

// Shoelace area of (u, v) pairs about the first point, in 64 bits.
double shoelaceArea(const std::vector<float>& points);

}  // namespace MeshSlicer

}  // namespace quenlo::mesh
