#include "render/frame/shader_reference.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quenlo::render {
namespace {

using mesh::Vec3;

void expectNear(Vec3 got, Vec3 want, float tolerance = 1e-5f) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
}

Lights lights(Vec3 worldOfViewZ, Vec3 key, Vec3 fill) {
  Lights l;
  l.viewToWorld.columns[0] = {1, 0, 0, 0};
  l.viewToWorld.columns[1] = {0, 1, 0, 0};
  l.viewToWorld.columns[2] = {worldOfViewZ.x, worldOfViewZ.y, worldOfViewZ.z, 0};
  l.keyDir = {key.x, key.y, key.z, 0};
  l.fillDir = {fill.x, fill.y, fill.z, 0};
  return l;
}

TEST(ShaderReference, ToSrgbClampsAndEncodes) {
  expectNear(toSrgb({0, 1, 0.5f}), {0, 1, std::pow(0.5f, 1 / 2.2f)});
  expectNear(toSrgb({-1, 2, 0.2140f}), {0, 1, 0.49618f}, 1e-4f);
}

TEST(ShaderReference, ShadeSurface) {
  struct Case {
    const char* name;
    Vec3 base, n, v;
    Lights lights;
    Vec3 want;
  };
  const Case cases[] = {
      // Facing both lights, normal up in the scene: full sky ambient,
      // 0.66 + 0.17 diffuse and the whole specular 0.2.
      {"lit", {1, 0.5f, 0}, {0, 0, 1}, {0, 0, 1}, lights({0, 0, 1}, {0, 0, 1}, {0, 0, 1}),
       {1.36f, 0.5f * 1.175f + 0.2f, 0.2f}},
      // Normal pointing down in the scene, lights at right angles: ground
      // ambient only (the specular of h at 45 degrees is 0.2 * 0.5^28).
      {"unlit", {1, 1, 1}, {0, 0, 1}, {0, 0, 1}, lights({0, 0, -1}, {1, 0, 0}, {0, 1, 0}),
       {0.115f, 0.110f, 0.105f}},
      // Grazing view: the rim adds 0.07 to every channel.
      {"rim", {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, lights({0, 0, 1}, {0, -1, 0}, {0, -1, 0}),
       {0.07f, 0.07f, 0.07f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectNear(shadeSurface(c.base, c.n, c.v, c.lights), c.want);
  }
}

TEST(ShaderReference, LineMask) {
  struct Case {
    Float2 coord, width;
    float widthPx, want;
  };
  const Case cases[] = {
      {{3, 0.5f}, {0.01f, 0.01f}, 1, 1},         // on a line
      {{3.5f, 3.5f}, {0.01f, 0.01f}, 1, 0},      // mid cell
      {{3.01f, 3.5f}, {0.01f, 0.01f}, 1, 0},     // one pixel off a one-pixel line
      {{3.005f, 3.5f}, {0.01f, 0.01f}, 1, 0.5f}, // half a pixel off
      {{3, 3}, {0.25f, 0.01f}, 1, 0.5f},         // cells of four pixels fade by half
      {{3, 3}, {0.01f, 0.40f}, 1, 0},            // 2.5-pixel cells vanish
      {{3, 3}, {0, 0}, 1, 1},                    // derivatives floored at 1e-6
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(lineMask(c.coord, c.width, c.widthPx), c.want, 1e-4f)
        << c.coord.x << " " << c.width.x << " " << c.width.y;
  }
}

}  // namespace
}  // namespace quenlo::render
