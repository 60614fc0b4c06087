/*
 * Turns an orbit pose and a padded viewport into the axes, eye and matrices of a frame, and
 * computes poses that frame points, zoom or lie between two others. CameraFrame::make takes the
 * content rectangle from the geometry and the axes from cameraBasis; project and ray then rely on
 * the values it stored and are inverse to each other. framing uses the same focal formula as make,
 * and zoomed builds a frame to find the scene point under its focus. make uses the pose as given,
 * so limits have to be applied beforehand.
 */
#include "render/scene/camera.h"

#include <cmath>
#include <limits>

namespace quenlo::render {
namespace {

constexpr float kPi = 3.1415925f;  // pi rounded toward zero
constexpr float kInfinity = std::numeric_limits<float>::infinity();

const Bounds& orDefault(const Bounds& box) { return box.isEmpty() ? defaultSceneBounds : box; }

// Clamp in which a NaN value stays NaN.
float clampTo(float v, float lo, float hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

// When `b` is NaN the comparison fails and `a` is returned. The loops below pass their running
// value as `a`, so a NaN depth cannot spoil it.
float larger(float a, float b) { return b > a ? b : a; }
float smaller(float a, float b) { return b < a ? b : a; }

// Clamped into the distance limits of the scene; NaN gives 0.25 of the
// maximum.
float normalizedDistance(float distance, const Bounds& scene) {
  const float maximum = CameraPose::maximumDistance(scene);
  if (std::isnan(distance)) return 0.25f * maximum;
  return clampTo(distance, CameraPose::minimumDistance(scene), maximum);
}

float normalizedPitch(float pitch) {
  if (std::isnan(pitch)) return fallbackPitchDegrees;
  return clampTo(pitch, -pitchLimitDegrees, pitchLimitDegrees);
}

// One side of the content rectangle: the side, its two insets, and the scale
// that keeps the insets within 0.75 of it.
struct Side {
  float length;
  float scale;
  float total;
};

// Insets that are not positive count as none. Example: a side of 800 with insets 500 and 300
// exceeds 600, so the scale is 0.75, the insets become 375 and 225, and 200 remains for the
// content.
Side contentSide(float side, float padLow, float padHigh) {
  Side s{side > 0 ? side : 1.0f, 1.0f, 0.0f};
  if (padLow > 0) s.total += padLow;
  if (padHigh > 0) s.total += padHigh;
  if (s.total > 0 && s.total > 0.75f * s.length) s.scale = 0.75f * s.length / s.total;
  return s;
}

}  // namespace

float radians(float degrees) { return degrees * kPi / 180.0f; }

float tanHalfFieldOfView() {
  static const float value = std::tan(radians(19.0f));
  return value;
}

float sceneRadius(const Bounds& box) {
  const Vec3 size = orDefault(box).size();
  return larger(0.001f, 0.5f * size.length());
}

float ViewportGeometry::effectiveLeftPad() const {
  const Side s = contentSide(width, padLeft, padRight);
  return padLeft > 0 ? s.scale * padLeft : 0.0f;
}

float ViewportGeometry::effectiveTopPad() const {
  const Side s = contentSide(height, padTop, padBottom);
  return padTop > 0 ? s.scale * padTop : 0.0f;
}

float ViewportGeometry::contentWidth() const {
  const Side s = contentSide(width, padLeft, padRight);
  return s.length - s.scale * s.total;
}

float ViewportGeometry::contentHeight() const {
  const Side s = contentSide(height, padTop, padBottom);
  return s.length - s.scale * s.total;
}

CameraBasis cameraBasis(float yawDegrees, float pitchDegrees) {
  const float yaw = radians(yawDegrees);
  const float pitch = radians(pitchDegrees);
  const float cy = std::cos(yaw), sy = std::sin(yaw);
  const float cp = std::cos(pitch), sp = std::sin(pitch);
  // At yaw 0 and pitch 0 this gives right (1, 0, 0), up (0, 0, 1) and back (0, -1, 0): the eye
  // sits on the -y side of the target.
  return {{cy, sy, 0}, {-sy * sp, cy * sp, cp}, {sy * cp, -cy * cp, sp}};
}

float CameraPose::minimumDistance(const Bounds& box) { return 0.04f * sceneRadius(box); }

float CameraPose::maximumDistance(const Bounds& box) { return 14.0f * sceneRadius(box); }

Vec3 CameraPose::clampTarget(Vec3 target, const Bounds& box) {
  const Bounds& b = orDefault(box);
  // The default box measures 100 x 100 x 50, so its radius is 75: x and y of the target may run
  // from -125 to 125, and z from -75 to 125.
  const float m = sceneRadius(b);
  const Vec3 centre = (b.min + b.max) * 0.5f;
  Vec3 out;
  for (mesh::ModelAxis axis : mesh::allModelAxes) {
    const float v = target[axis];
    out[axis] = std::isnan(v) ? centre[axis] : clampTo(v, b.min[axis] - m, b.max[axis] + m);
  }
  return out;
}

float normalizedYaw(float yawDegrees) {
  if (!std::isfinite(yawDegrees)) return fallbackYawDegrees;
  // fmod keeps the sign and leaves a value strictly between -360 and 360, so one turn either way
  // is enough. Example: 540 becomes 180, then -180, as the upper end is excluded.
  float y = std::fmod(yawDegrees, 360.0f);
  if (y >= 180.0f) y -= 360.0f;
  if (y < -180.0f) y += 360.0f;
  return y;
}

CameraPose CameraPose::normalized(const CameraPose& pose, const Bounds& scene) {
  return {normalizedYaw(pose.yaw), normalizedPitch(pose.pitch),
          normalizedDistance(pose.distance, scene), clampTarget(pose.target, scene)};
}

CameraFrame CameraFrame::make(const ViewportGeometry& geometry, const CameraPose& pose,
                              const Bounds& rangeBox) {
  CameraFrame f;
  f.pose = pose;
  f.geometry = geometry;
  const float cw = geometry.contentWidth();
  const float ch = geometry.contentHeight();
  const float left = geometry.effectiveLeftPad();
  const float top = geometry.effectiveTopPad();
  // The same fallback of 1 as in contentSide, so that the viewport edges and the content rectangle
  // agree.
  const float W = geometry.width > 0 ? geometry.width : 1.0f;
  const float H = geometry.height > 0 ? geometry.height : 1.0f;

  const CameraBasis basis = cameraBasis(pose.yaw, pose.pitch);
  f.right = basis.right;
  f.up = basis.up;
  f.back = basis.back;
  f.eye = pose.target + basis.back * pose.distance;

  const Bounds& box = orDefault(rangeBox);
  const std::array<float, 24> corners = boxCorners(box.min, box.max);
  float nearest = kInfinity, farthest = -kInfinity;
  for (int i = 0; i < 8; ++i) {
    const Vec3 corner{corners[3 * i], corners[3 * i + 1], corners[3 * i + 2]};
    // `back` points from the target to the eye, so the sign is flipped to make depths in front of
    // the eye positive.
    const float depth = -mesh::dot(corner - f.eye, f.back);
    nearest = smaller(nearest, depth);
    farthest = larger(farthest, depth);
  }
  // The margin of 2 percent keeps the box off the clip planes, and the floor of 1 percent of the
  // distance holds when the eye is inside the box and `nearest` is negative. Example: distance 300
  // and depths 225 to 375 give near 220.5 and far 1764, since 8 * 220.5 exceeds 382.5.
  float n = larger(0.98f * nearest, 0.01f * pose.distance);
  // Also true for NaN; a distance of 0 ends up at 0.000001, so the near plane stays positive.
  if (!(n > 0)) n = larger(0.000001f, 0.01f * pose.distance);
  const float fa = larger(1.02f * farthest, 8.0f * n);
  f.near = n;
  f.far = fa;

  // The smaller content side spans the field of view: for content of 800 x 600 the focal length is
  // about 871.
  f.focal = 0.5f * smaller(cw, ch) / tanHalfFieldOfView();
  f.centerX = left + cw / 2;
  f.centerY = top + ch / 2;

  const Vec3 r = f.right, u = f.up, b = f.back, e = f.eye;
  f.view = Mat4::fromRows({{{r.x, r.y, r.z, -mesh::dot(r, e)},
                            {u.x, u.y, u.z, -mesh::dot(u, e)},
                            {b.x, b.y, b.z, -mesh::dot(b, e)},
                            {0, 0, 0, 1}}});

  // The edges of the whole viewport on the near plane, measured from the principal point. Unequal
  // insets make them asymmetric: width 1000 with a left inset of 200 puts the centre at 600, so
  // 600 units lie to its left and 400 to its right. `t` is positive because view y grows downward.
  const float l = -f.centerX * n / f.focal;
  const float rr = (W - f.centerX) * n / f.focal;
  const float t = f.centerY * n / f.focal;
  const float bb = (f.centerY - H) * n / f.focal;
  f.projection = Mat4::fromRows({{{2 * n / (rr - l), 0, (rr + l) / (rr - l), 0},
                                  {0, 2 * n / (t - bb), (t + bb) / (t - bb), 0},
                                  {0, 0, fa / (n - fa), n * fa / (n - fa)},
                                  {0, 0, -1, 0}}});
  f.viewProjection = f.projection * f.view;
  return f;
}

std::optional<Float2> CameraFrame::project(Vec3 point) const {
  const Vec3 v = point - eye;
  const float depth = -mesh::dot(back, v);
  if (!(depth > 0.00001f * pose.distance)) return std::nullopt;
  return Float2{centerX + focal * mesh::dot(right, v) / depth,
                centerY - focal * mesh::dot(up, v) / depth};
}

mesh::Ray CameraFrame::ray(float x, float y) const {
  const float dx = (x - centerX) / focal;
  const float dy = -(y - centerY) / focal;
  const Vec3 direction = right * dx + up * dy - back;
  return {eye, direction.normalizedOrZero()};
}

std::array<float, 24> boxCorners(Vec3 min, Vec3 max) {
  std::array<float, 24> out{};
  for (int i = 0; i < 8; ++i) {
    out[3 * i] = (i & 1) ? max.x : min.x;
    out[3 * i + 1] = (i & 2) ? max.y : min.y;
    out[3 * i + 2] = (i & 4) ? max.z : min.z;
  }
  return out;
}

CameraPose CameraPose::framing(const ViewportGeometry& geometry, std::span<const float> points,
                               float yawDegrees, float pitchDegrees, const Bounds& framed,
                               const Bounds& scene) {
  const Bounds& box = orDefault(framed);
  const Vec3 centre = (box.min + box.max) * 0.5f;
  const float yaw = normalizedYaw(yawDegrees);
  const float pitch = normalizedPitch(pitchDegrees);
  // The normalised angles give the same basis for every finite angle and a
  // usable one for NaN.
  const CameraBasis basis = cameraBasis(yaw, pitch);

  const float cw = geometry.contentWidth();
  const float ch = geometry.contentHeight();
  const float focal = 0.5f * smaller(cw, ch) / tanHalfFieldOfView();
  // Tangents of the half-angles that points may fill; content of 800 x 600 gives about 0.395 and
  // 0.296.
  const float tx = framingFill * (cw / 2) / focal;
  const float ty = framingFill * (ch / 2) / focal;

  // Declared outside the branch because `points` may become a view of it and is read in the loop
  // below.
  std::array<float, 24> corners{};
  if (points.size() < 3) {
    corners = boxCorners(box.min, box.max);
    points = corners;
  }

  float need = 0;
  float nearest = -kInfinity;
  const std::size_t count = points.size() / 3;
  for (std::size_t i = 0; i < count; ++i) {
    const Vec3 p{points[3 * i], points[3 * i + 1], points[3 * i + 2]};
    if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z)) continue;
    const Vec3 v = p - centre;
    const float d = mesh::dot(v, basis.back);
    nearest = larger(nearest, d);
    const float spread = larger(std::fabs(mesh::dot(v, basis.right)) / tx,
                                std::fabs(mesh::dot(v, basis.up)) / ty);
    // A point `d` nearer the eye than the centre and `r` to the side fits while r / (distance - d)
    // <= tx, so the distance must be at least d + r / tx. With d = 10, r = 20 and tx = 0.4 that is
    // 60; the most demanding point decides.
    need = larger(need, d + spread);
  }
  // Still minus infinity when every point was skipped for a NaN coordinate.
  if (nearest == -kInfinity) nearest = 0;
  // Points close to the view axis need hardly any spread, so this margin keeps the eye from ending
  // up on the nearest one. The scene's distance limits are applied last and can override both.
  const float distance = larger(need, nearest + 0.25f * sceneRadius(box));
  return {yaw, pitch, normalizedDistance(distance, scene), clampTarget(centre, scene)};
}

CameraPose CameraPose::zoomed(const CameraPose& pose, float factor, std::optional<Float2> focus,
                              const ViewportGeometry& geometry, const Bounds& scene) {
  if (!(factor > 0) || !std::isfinite(factor)) return pose;
  const float distance = normalizedDistance(pose.distance / factor, scene);
  CameraPose out{pose.yaw, pose.pitch, distance, pose.target};
  if (!focus || !std::isfinite(focus->x) || !std::isfinite(focus->y)) return out;
  if (!(geometry.width > 0) || !(geometry.height > 0)) return out;

  // Built from the old pose, because the focus was picked in that view; the scene box affects only
  // near and far, which are not used here.
  const CameraFrame frame = CameraFrame::make(geometry, pose, scene);
  const float s = pose.distance / frame.focal;
  const Vec3 q = pose.target + frame.right * (s * (focus->x - frame.centerX)) -
                 frame.up * (s * (focus->y - frame.centerY));
  // `q` is the scene point under the focus. Moving the target toward it in the ratio of the
  // distances keeps it in place: from 100 to 50 the target goes halfway. The ratio uses the
  // clamped distance, so at a limit the target stops moving too.
  const Vec3 target = q + (pose.target - q) * (distance / pose.distance);
  out.target = clampTarget(target, scene);
  return out;
}

CameraPose CameraPose::interpolated(const CameraPose& from, const CameraPose& to, float t) {
  const float ya = normalizedYaw(from.yaw);
  const float yb = normalizedYaw(to.yaw);
  float delta = yb - ya;
  // Example: from 170 to -170 the difference is -340, which becomes 20, so halfway the yaw is 180,
  // normalised to -180.
  if (delta > 180.0f) delta -= 360.0f;
  if (delta < -180.0f) delta += 360.0f;

  CameraPose out;
  out.yaw = normalizedYaw(from.yaw + delta * t);
  out.pitch = from.pitch + (to.pitch - from.pitch) * t;
  out.target = from.target + (to.target - from.target) * t;
  // Equal steps of `t` multiply the distance by equal factors: halfway from 100 to 400 is 200, not
  // 250. Without a usable ratio the result takes the final distance at once.
  const float ratio = to.distance / from.distance;
  out.distance = (ratio > 0 && std::isfinite(ratio)) ? from.distance * std::pow(ratio, t)
                                                     : to.distance;
  return out;
}

float cameraEasing(float t) {
  // NaN fails the first comparison and counts as 0.
  const float x = t > 0 ? (t < 1 ? t : 1.0f) : 0.0f;
  if (x == 0) return 0;
  if (x == 1) return 1;
  const auto X = [](float u) {
    const float v = 1 - u;
    return 3 * u * v * v * 0.4f + 3 * u * u * v * 0.2f + u * u * u;
  };
  const auto Y = [](float u) { return 3 * u * u * (1 - u) + u * u * u; };
  // X rises with `u`, which the halving relies on. For t = 0.5 the first guess gives X = 0.35, too
  // low, so `lo` becomes 0.5 and the next guess is 0.75.
  float u = x, lo = 0, hi = 1;
  for (int step = 0; step < 24; ++step) {
    const float xu = X(u);
    if (std::fabs(xu - x) < 0.00001f) break;
    if (xu < x) {
      lo = u;
    } else {
      hi = u;
    }
    u = (lo + hi) / 2;
  }
  return Y(u);
}

}  // namespace quenlo::render
