// The orbit camera: viewport geometry, pose, the per-frame camera, framing,
// zoom about a point, interpolation and easing.
//
// Scene coordinates are z-up; angles are degrees; view coordinates have the
// origin at the top left with y growing downward. Everything is single
// precision and pure: no state, no threads, nothing allocated beyond results.
// Every operation that takes a box replaces an empty box by
// defaultSceneBounds first.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "mesh/bounds.h"
#include "mesh/ray.h"
#include "mesh/vec3.h"
#include "render/scene/vector_math.h"

namespace quenlo::render {

using mesh::Bounds;
using mesh::Vec3;

// The box used wherever a box is empty.
inline constexpr Bounds defaultSceneBounds{-50, -50, 0, 50, 50, 50};

// Fallbacks of non-finite angles (the home view).
inline constexpr float fallbackYawDegrees = 35;
inline constexpr float fallbackPitchDegrees = 26;
inline constexpr float pitchLimitDegrees = 88;
// Fraction of the content half-extents a framed scene fills.
inline constexpr float framingFill = 0.86f;

// degrees * pi / 180 with pi rounded toward zero to single precision.
float radians(float degrees);
// tan(19 degrees): half the 38-degree field of view across the smaller side.
float tanHalfFieldOfView();

// max(0.001, half the diagonal) of the box (the default box when empty).
float sceneRadius(const Bounds& box);

// Viewport size and the insets other controls cover, in view units. The
// all-zero record means the viewport has no size yet; a side that is not
// greater than 0 counts as 1. The two insets of a side take at most 0.75 of it.
struct ViewportGeometry {
  float width = 0;
  float height = 0;
  float padLeft = 0;
  float padTop = 0;
  float padRight = 0;
  float padBottom = 0;

  float effectiveLeftPad() const;
  float effectiveTopPad() const;
  float contentWidth() const;
  float contentHeight() const;

  friend bool operator==(const ViewportGeometry&, const ViewportGeometry&) = default;
};

// right = (cy, sy, 0), up = (-sy sp, cy sp, cp), back = (sy cp, -cy cp, sp):
// orthonormal with right x up = back; the view looks along -back.
struct CameraBasis {
  Vec3 right;
  Vec3 up;
  Vec3 back;
};
CameraBasis cameraBasis(float yawDegrees, float pitchDegrees);

struct CameraPose {
  float yaw = 0;       // degrees around z; 0 looks along +y, 90 along -x
  float pitch = 0;     // degrees above the target
  float distance = 0;  // eye to target, scene units
  Vec3 target;

  // 0.04 and 14 times sceneRadius(box).
  static float minimumDistance(const Bounds& box);
  static float maximumDistance(const Bounds& box);
  // Per axis: NaN becomes the box centre, else clamped to the box grown by
  // sceneRadius(box).
  static Vec3 clampTarget(Vec3 target, const Bounds& box);
  // Yaw in [-180, 180), pitch in [-88, 88], distance within the limits of the
  // box, target clamped; NaN angles give 35 and 26, a NaN distance 0.25 of
  // the maximum.
  static CameraPose normalized(const CameraPose& pose, const Bounds& scene);

  // The pose at the given angles whose eye sees every point inside 0.86 of
  // the content half-extents (points: x, y, z triples; fewer than three
  // values means the corners of `framed`), at least 0.25 r(framed) beyond the
  // nearest point, aimed at the centre of `framed`. Never fails.
  static CameraPose framing(const ViewportGeometry& geometry, std::span<const float> points,
                            float yawDegrees, float pitchDegrees, const Bounds& framed,
                            const Bounds& scene);
  // Distance divided by `factor` (ignored unless a positive finite number);
  // with a focus the scene point under it, on the plane through the target
  // facing the camera, stays under it. Not normalised.
  static CameraPose zoomed(const CameraPose& pose, float factor, std::optional<Float2> focus,
                           const ViewportGeometry& geometry, const Bounds& scene);
  // Yaw along the shorter way round, pitch and target linearly, distance at
  // constant speed in its logarithm. Not normalised.
  static CameraPose interpolated(const CameraPose& from, const CameraPose& to, float t);

  friend bool operator==(const CameraPose&, const CameraPose&) = default;
};

// Yaw normalised into [-180, 180); non-finite yaw gives 35.
float normalizedYaw(float yawDegrees);

// Everything one frame needs of the camera.
struct CameraFrame {
  CameraPose pose;
  ViewportGeometry geometry;
  Vec3 eye;
  Vec3 right;
  Vec3 up;
  Vec3 back;
  float focal = 0;    // view units per unit of tangent
  float centerX = 0;  // principal point: centre of the content rectangle
  float centerY = 0;
  float near = 0;
  float far = 0;
  Mat4 view;
  Mat4 projection;  // clip depth 0 at the near plane, 1 at the far plane
  Mat4 viewProjection;

  // The range box sets near and far only.
  static CameraFrame make(const ViewportGeometry& geometry, const CameraPose& pose,
                          const Bounds& rangeBox);

  // The view point of a scene point; nothing unless it lies more than
  // 0.00001 * distance in front of the eye. May lie outside the viewport.
  std::optional<Float2> project(Vec3 point) const;
  // The ray from the eye through a view point, with a unit direction.
  mesh::Ray ray(float x, float y) const;
};

// Corner i takes x from max when bit 0 of i is set, y by bit 1, z by bit 2.
std::array<float, 24> boxCorners(Vec3 min, Vec3 max);

// Easing of animated moves: the cubic Bezier with control points (0.4, 0)
// and (0.2, 1), solved by at most 24 bisection steps. 0 at t <= 0, 1 at
// t >= 1.
float cameraEasing(float t);

}  // namespace quenlo::render
