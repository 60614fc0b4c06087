// Axis-aligned box of float vectors.
//
// The empty box is min (+inf, +inf, +inf), max (-inf, -inf, -inf). A box is
// empty when max < min on any axis; comparisons with NaN are false, so NaN
// never makes a box empty. A single point (min == max) is not empty.
#pragma once

#include <limits>

#include "mesh/vec3.h"

namespace quenlo::mesh {

struct Bounds {
  static constexpr float kInf = std::numeric_limits<float>::infinity();

  Vec3 min;
  Vec3 max;

  // The empty box.
  constexpr Bounds()
      : min{kInf, kInf, kInf}, max{-kInf, -kInf, -kInf} {}
  constexpr Bounds(Vec3 lo, Vec3 hi) : min(lo), max(hi) {}
  constexpr Bounds(float minX, float minY, float minZ, float maxX, float maxY, float maxZ)
      : min{minX, minY, minZ}, max{maxX, maxY, maxZ} {}

  // Same as Bounds(): min +inf, max -inf.
  static const Bounds empty;

  constexpr bool isEmpty() const { return max.x < min.x || max.y < min.y || max.z < min.z; }
  // max - min; zero when empty.
  constexpr Vec3 size() const { return isEmpty() ? Vec3{} : max - min; }
  // (min + max) * 0.5; zero when empty.
  constexpr Vec3 center() const { return isEmpty() ? Vec3{} : (min + max) * 0.5f; }
  // Largest component of size() (0 when empty).
  float maxExtent() const;
  // `union` in the usual vocabulary (a C++ keyword). Componentwise min of the mins and max of the maxes; an empty side yields
  // the other; a NaN component on one side yields the other side's component.
  Bounds united(const Bounds& other) const;
  // The box grown to contain p; the box (p, p) when empty.
  Bounds including(Vec3 p) const;
  // Moved by v; an empty box is returned unchanged.
  constexpr Bounds translated(Vec3 v) const { return isEmpty() ? *this : Bounds{min + v, max + v}; }
  // min * f, max * f with no reordering (a negative factor yields an empty
  // box); an empty box is returned unchanged.
  constexpr Bounds scaled(float f) const { return isEmpty() ? *this : Bounds{min * f, max * f}; }

  // Componentwise float comparison of min and max.
  friend constexpr bool operator==(const Bounds&, const Bounds&) = default;
};

inline constexpr Bounds Bounds::empty{};

inline float Bounds::maxExtent() const {
  const Vec3 s = size();
  float m = s.x;
  if (s.y > m) m = s.y;
  if (s.z > m) m = s.z;
  return m;
}

inline Bounds Bounds::united(const Bounds& other) const {
  if (other.isEmpty()) return *this;
  if (isEmpty()) return other;
  return {minIgnoringNaN(min, other.min), maxIgnoringNaN(max, other.max)};
}

inline Bounds Bounds::including(Vec3 p) const {
  if (isEmpty()) return {p, p};
  return {minIgnoringNaN(min, p), maxIgnoringNaN(max, p)};
}

}  // namespace quenlo::mesh
