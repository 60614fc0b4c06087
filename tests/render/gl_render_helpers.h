// Frames, uploads and pixel reads for the OpenGL pixel tests.
#pragma once

#include <QImage>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "mesh/mesh.h"
#include "render/scene/camera.h"
#include "render/frame/draw_request.h"
#include "render/frame/frame_encoder.h"
#include "render/gl/gl_mesh_uploader.h"
#include "render/frame/shader_reference.h"

namespace quenlo::render::testing {

// A frame of size x size pixels looking at `target` from the given angles.
inline CameraFrame frameAt(int size, float yaw, float pitch, float distance, mesh::Vec3 target,
                           const mesh::Bounds& range) {
  const auto side = static_cast<float>(size);
  const ViewportGeometry geometry{side, side, 0, 0, 0, 0};
  return CameraFrame::make(geometry, CameraPose{yaw, pitch, distance, target}, range);
}

// A request without grid, axes or overlays, on an opaque background.
inline DrawRequest plainRequest(const CameraFrame& frame, const RGBA& background,
                                const mesh::Bounds& scene) {
  DrawRequest r;
  r.frame = frame;
  r.style.showGrid = false;
  r.style.showAxes = false;
  r.style.background = background;
  r.sceneBounds = scene;
  r.pixelsPerUnit = 1;
  r.density = 1;
  r.overlays = false;
  r.transparent = background.a == 0;
  return r;
}

inline std::shared_ptr<const GPUMesh> uploadAndWait(std::shared_ptr<const mesh::Mesh> mesh) {
  auto promise = std::make_shared<std::promise<std::shared_ptr<const GPUMesh>>>();
  auto result = promise->get_future();
  GpuMeshUpload::start(std::move(mesh), {},
                       [promise](std::shared_ptr<const GPUMesh> gpu, bool) {
                         promise->set_value(std::move(gpu));
                       });
  return result.get();
}

inline DrawModel drawModel(std::shared_ptr<const GPUMesh> gpu, const mesh::Mesh& mesh,
                           const RGBA& color, bool useFileColors = false) {
  return DrawModel{std::move(gpu), color, {}, useFileColors, mesh.bounds, nullptr};
}

// Bytes of pixel (x, y) in memory order: blue, green, red, alpha.
inline std::array<int, 4> bgra(const QImage& image, int x, int y) {
  const uchar* p = image.constScanLine(y) + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

inline float linear(float display) { return std::pow(display < 0 ? 0.0f : display, 2.2f); }

inline mesh::Vec3 linear(const RGBA& c) { return {linear(c.r), linear(c.g), linear(c.b)}; }

inline Lights frameLights(const CameraFrame& f) {
  Lights l;
  l.viewToWorld.columns[0] = {f.right.x, f.right.y, f.right.z, 0};
  l.viewToWorld.columns[1] = {f.up.x, f.up.y, f.up.z, 0};
  l.viewToWorld.columns[2] = {f.back.x, f.back.y, f.back.z, 0};
  l.keyDir = keyLightDirection();
  l.fillDir = fillLightDirection();
  return l;
}

// The scene point under the centre of pixel (x, y) on the plane z = h.
inline mesh::Vec3 pointOnPlaneZ(const CameraFrame& f, int x, int y, float h) {
  const mesh::Ray ray = f.ray(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
  const float t = (h - ray.origin.z) / ray.direction.z;
  return ray.point(t);
}

// The lit colour (linear rgb) of a flat surface with scene normal `normal`
// through scene point p, seen in frame f: the CPU copy of the shader.
inline mesh::Vec3 litColor(const CameraFrame& f, mesh::Vec3 base, mesh::Vec3 normal, mesh::Vec3 p) {
  const mesh::Vec3 viewPos{mesh::dot(f.right, p - f.eye), mesh::dot(f.up, p - f.eye),
                           mesh::dot(f.back, p - f.eye)};
  mesh::Vec3 n{mesh::dot(f.right, normal), mesh::dot(f.up, normal), mesh::dot(f.back, normal)};
  if (mesh::dot(n, -viewPos) < 0) n = -n;
  const mesh::Vec3 v = (-viewPos).normalizedOrZero();
  return shadeSurface(base, n, v, frameLights(f));
}

// Display bytes (0...255) of a linear colour.
inline std::array<float, 3> displayBytes(mesh::Vec3 linearColor, float scale = 1) {
  const mesh::Vec3 s = toSrgb(linearColor);
  return {s.x * 255 * scale, s.y * 255 * scale, s.z * 255 * scale};
}

// Red, green, blue of pixel (x, y) against expected display bytes.
inline ::testing::AssertionResult rgbNear(const QImage& image, int x, int y,
                                          std::array<float, 3> expected, float tolerance = 2) {
  const std::array<int, 4> p = bgra(image, x, y);
  const float got[3] = {static_cast<float>(p[2]), static_cast<float>(p[1]),
                        static_cast<float>(p[0])};
  for (int c = 0; c < 3; ++c) {
    if (std::fabs(got[c] - expected[c]) > tolerance) {
      return ::testing::AssertionFailure()
             << "pixel (" << x << ", " << y << ") rgb " << got[0] << " " << got[1] << " "
             << got[2] << ", expected " << expected[0] << " " << expected[1] << " "
             << expected[2];
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace quenlo::render::testing
