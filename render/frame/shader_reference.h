// CPU copies of the shader program's colour functions, for checking rendered
// pixels against the expected shading. Single precision, same formulas as
// the GLSL text; GLSL's screen-space derivatives are passed in.
#pragma once

#include "mesh/vec3.h"
#include "render/frame/uniform_records.h"
#include "render/scene/vector_math.h"

namespace quenlo::render {

// clamp(c, 0, 1) raised to 1 / 2.2 per component.
mesh::Vec3 toSrgb(mesh::Vec3 c);

// Hemisphere ambient, key and fill diffuse, key specular and a rim, in linear
// light. n and v are unit view-space vectors (v towards the eye).
mesh::Vec3 shadeSurface(mesh::Vec3 base, mesh::Vec3 n, mesh::Vec3 v, const Lights& lights);

// Grid-line coverage at coord (in cells) for lines widthPx pixels wide;
// coordWidth is the screen-space width of coord (GLSL fwidth) per axis.
float lineMask(Float2 coord, Float2 coordWidth, float widthPx);

}  // namespace quenlo::render
