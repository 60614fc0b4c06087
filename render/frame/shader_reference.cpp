/*
 * Repeats the GLSL shading in plain C++, so a constant or formula changed here has to change in
 * shader_source.cpp as well. shadeSurface returns linear light that can exceed 1, which toSrgb
 * then clamps and encodes. lineMask stands apart from both, and no function keeps any state.
 */
#include "render/frame/shader_reference.h"

#include <cmath>

namespace quenlo::render {
namespace {

float clamp01(float x) { return x < 0 ? 0.0f : (x > 1 ? 1.0f : x); }

float mix(float a, float b, float t) { return a * (1 - t) + b * t; }

float smoothstep(float edge0, float edge1, float x) {
  const float t = clamp01((x - edge0) / (edge1 - edge0));
  return t * t * (3 - 2 * t);
}

float fract(float x) { return x - std::floor(x); }

mesh::Vec3 xyz(Vec4 v) { return {v.x, v.y, v.z}; }

}  // namespace

mesh::Vec3 toSrgb(mesh::Vec3 c) {
  const float e = 1.0f / 2.2f;
  // The clamp comes before the power because a negative base with a fractional exponent would give
  // NaN.
  return {std::pow(clamp01(c.x), e), std::pow(clamp01(c.y), e), std::pow(clamp01(c.z), e)};
}

mesh::Vec3 shadeSurface(mesh::Vec3 base, mesh::Vec3 n, mesh::Vec3 v, const Lights& lights) {
  const mesh::Vec3 nw = xyz(lights.viewToWorld.columns[0]) * n.x +
                        xyz(lights.viewToWorld.columns[1]) * n.y +
                        xyz(lights.viewToWorld.columns[2]) * n.z;
  const float hemi = nw.z * 0.5f + 0.5f;
  const mesh::Vec3 ambient{mix(0.115f, 0.330f, hemi), mix(0.110f, 0.345f, hemi),
                           mix(0.105f, 0.370f, hemi)};
  const mesh::Vec3 key = xyz(lights.keyDir);
  const float k = std::fmax(mesh::dot(n, key), 0.0f);
  const float f = std::fmax(mesh::dot(n, xyz(lights.fillDir)), 0.0f);
  const mesh::Vec3 h = (key + v).normalizedOrZero();
  const float spec = std::pow(std::fmax(mesh::dot(n, h), 0.0f), 56.0f) * 0.20f;
  const float rim = std::pow(1 - clamp01(mesh::dot(n, v)), 3.0f) * 0.07f;
  // Highlight and rim are added after the base colour is multiplied in, so a black surface still
  // shows them.
  const float light = spec + rim;
  const auto channel = [&](float b, float amb) { return b * (amb + 0.66f * k + 0.17f * f) + light; };
  return {channel(base.x, ambient.x), channel(base.y, ambient.y), channel(base.z, ambient.z)};
}

float lineMask(Float2 coord, Float2 coordWidth, float widthPx) {
  const float dx = std::fmax(coordWidth.x, 1e-6f);
  const float dy = std::fmax(coordWidth.y, 1e-6f);
  const float gx = std::fabs(fract(coord.x - 0.5f) - 0.5f) / dx;
  const float gy = std::fabs(fract(coord.y - 0.5f) - 0.5f) / dy;
  const float dist = std::fmin(gx, gy);
  // With coord (2.05, 0.5), both widths 0.1 and widthPx 1, gx is 0.5 and gy is 5, so a is 0.5.
  const float a = clamp01(widthPx * 0.5f + 0.5f - dist);
  const float cell = std::fmax(dx, dy);
  return a * (1 - smoothstep(0.10f, 0.40f, cell));
}

}  // namespace quenlo::render
