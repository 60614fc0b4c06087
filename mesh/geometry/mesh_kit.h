// A small procedural modelling kit: an accumulator of triangles with a
// current colour, and operations that add whole pieces of surface to it
// (a planar polygon with holes, the walls between two rings, a fan, a cone,
// subdivided-icosahedron ellipsoids), so that a closed, outward-facing solid
// can be assembled from outlines. Used by the demo models.
//
// Rings are ordered point lists, implicitly closed (the last point joins the
// first). Everything runs on the caller's thread and nothing throws (apart
// from std::bad_alloc when memory runs out).
//
// Inputs that would make the kit read outside its lists are not built:
// triangulatePolygon (and so addPolygon) skips a hole without points and a
// hole whose bridge ray meets no edge of the outline; addWalls refuses rings
// of different lengths and adds nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "mesh/mesh.h"

namespace quenlo::mesh {

// A point of a planar outline.
struct PlanePoint {
  float x = 0, y = 0;
};

// The in-plane axes (u, v) of direction n: n normalised (when its squared
// length is above 0), helper h = (1, 0, 0) when |n.x| < 0.9 else (0, 1, 0),
// u = n x h normalised (when above 0), v = n x u.
std::pair<Vec3, Vec3> planeBasis(Vec3 n);

// Ear-clipping triangulation of an outline with holes, in double precision.
// Returns corner numbers, three per triangle, indexing the outer ring
// followed by every hole in the given order. The outline is made
// anticlockwise and the holes clockwise, each hole is bridged into the
// outline (holes with the largest x first), then ears are clipped; a forced
// clip ends the loop after n - 2 steps even for self-intersecting or
// degenerate outlines, whose result may overlap. An outline of fewer than 3
// corners gives nothing. Skips a hole without points and a hole whose
// bridge ray meets no outline edge.
std::vector<uint32_t> triangulatePolygon(std::span<const PlanePoint> outer,
                                         std::span<const std::vector<PlanePoint>> holes);

// The shapes addIcosphere maps the unit sphere onto (lengths in mm).
struct IcospherePart {
  enum class Kind { body, wing, eye, pupil, toe };

  Kind kind = Kind::body;
  float side = 1;    // -1 or +1: wing, eye, pupil, toe
  float offset = 0;  // along x: toe

  static IcospherePart body() { return {Kind::body, 1, 0}; }
  static IcospherePart wing(float side) { return {Kind::wing, side, 0}; }
  static IcospherePart eye(float side) { return {Kind::eye, side, 0}; }
  static IcospherePart pupil(float side) { return {Kind::pupil, side, 0}; }
  static IcospherePart toe(float side, float offset) { return {Kind::toe, side, offset}; }

  // The point of the part for the unit vertex p.
  Vec3 map(Vec3 p) const;
};

class MeshKit final {
 public:
  // Room for `reservedFloats` coordinates (9 per triangle).
  explicit MeshKit(size_t reservedFloats = 9216);

  // 9 floats per triangle (corners a, b, c), in the order added.
  std::vector<float> pos;
  // One ARGB value per triangle; absent until a triangle is added with a
  // non-zero current colour, then filled with 0 for the earlier ones.
  std::optional<std::vector<uint32_t>> colors;
  // The colour of the triangles added next; 0 = no colour.
  uint32_t color = 0;

  void addTriangle(Vec3 a, Vec3 b, Vec3 c);

  // Triangulates the planar polygon (projected onto the plane basis of n)
  // and adds its triangles, each wound to face n.
  void addPolygon(std::span<const Vec3> outer, std::span<const std::vector<Vec3>> holes, Vec3 n);

  // Two triangles per edge joining a[i], a[i+1] to b[i], b[i+1]. With
  // `outward` the walls face away from the inside of ring a (seen along
  // `axis`) whichever way a winds; without it they face into it (holes,
  // bores). Rings of different lengths add nothing.
  void addWalls(std::span<const Vec3> a, std::span<const Vec3> b, bool outward, Vec3 axis);

  // One triangle per ring edge from the apex, each facing n.
  void addFan(std::span<const Vec3> ring, Vec3 apex, Vec3 n);

  // A cone of `segments` side triangles from the base ring (centre `base`,
  // `radius`, perpendicular to apex - base) to `apex`, then the base disc as
  // a fan. A count of 0 or less adds nothing.
  void addCone(int segments, Vec3 base, Vec3 apex, float radius);

  // An icosahedron subdivided `level` times (20 * 4^level triangles; a
  // negative level counts as 0), its unit vertices mapped through `part`.
  void addIcosphere(int level, IcospherePart part);

  // The mesh of the triangles added so far, with bounds ignoring NaN
  // components and the colours when any were recorded. The kit is unchanged.
  std::shared_ptr<const Mesh> build() const;

  int64_t triangleCount() const { return static_cast<int64_t>(pos.size() / 9); }
};

// Sum over the ring of x_i y_(i+1) - x_(i+1) y_i of its points projected
// onto the plane basis of `axis` (double sum, returned as float): positive
// when the ring turns anticlockwise seen from the tip of `axis`.
float signedRingArea(std::span<const Vec3> ring, Vec3 axis);

}  // namespace quenlo::mesh
