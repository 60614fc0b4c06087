// A ray for picking: origin and a direction that need not be unit length.
#pragma once

#include "mesh/vec3.h"

namespace quenlo::mesh {

struct Ray {
  Vec3 origin;
  Vec3 direction;

  // origin + t * direction.
  constexpr Vec3 point(float t) const { return origin + direction * t; }

  friend constexpr bool operator==(const Ray&, const Ray&) = default;
};

}  // namespace quenlo::mesh
