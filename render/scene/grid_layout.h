// Layout of the bed grid on the plane z = 0: a square around the scene with a
// minor spacing chosen from the scene size (or given), and the box the grid
// adds to the scene.
#pragma once

#include "mesh/bounds.h"
#include "render/scene/vector_math.h"

namespace quenlo::render {

struct GridLayout {
  Float2 center;        // x and y of the grid centre
  float halfSize = 0;   // half the side of the square
  float minor = 0;      // minor line spacing
  float major = 0;      // always 5 * minor
};

// `spacing` > 0 and finite is taken as the minor spacing; anything else picks
// a power of ten from the largest extent of the box (the default scene box
// when empty), at most 10,000,000.
GridLayout gridLayout(const mesh::Bounds& box, float spacing);

// The box (the default scene box when empty) united with the flat square of
// gridLayout(box, 0) on z = 0.
mesh::Bounds gridBounds(const mesh::Bounds& box);

}  // namespace quenlo::render
