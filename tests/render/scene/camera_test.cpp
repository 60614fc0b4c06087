/*
 * Checks the camera arithmetic against hand-computed numbers, without a window or GL context. A
 * pose (yaw, pitch, distance, target) is first normalized or framed against a scene box, then
 * combined with a viewport into a CameraFrame, whose projection, rays and matrices have to agree
 * with each other. Zooming and interpolation turn poses into new poses, and the zoom tests build
 * frames before and after to compare what is seen. Bad input such as NaN, infinity, empty boxes or
 * zero-sized viewports is expected to give a defined result.
 */
#include "render/scene/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quenlo::render {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Builds the pose exactly as given, with no clamping, so tests can feed out-of-range and NaN
// values to the functions that are meant to handle them.
CameraPose pose(float yaw, float pitch, float distance, Vec3 target = {}) {
  return {yaw, pitch, distance, target};
}

TEST(CameraConstants, FieldOfViewAndRadians) {
  // This is tan 19°, so the full field of view is 38 degrees.
  EXPECT_NEAR(tanHalfFieldOfView(), 0.3443276f, 1e-7f);
  EXPECT_FLOAT_EQ(radians(180), 3.1415925f);
  EXPECT_EQ(defaultSceneBounds, (Bounds{-50, -50, 0, 50, 50, 50}));
}

TEST(CameraPoseNormalized, YawAndPitch) {
  struct Case {
    float yaw, pitch, wantYaw, wantPitch;
  };
  // Yaw wraps into -180 up to but not including 180, so 180 and 540 both become -180 and -190
  // becomes 170. Pitch is clamped to 88 either way, short of the poles. A yaw that is not finite
  // falls back to 35 and a NaN pitch to 26.
  const Case cases[] = {
      {180, 0, -180, 0},  {-180, 0, -180, 0},  {540, 0, -180, 0}, {-190, 0, 170, 0},
      {359, 0, -1, 0},    {kInf, 0, 35, 0},    {-kInf, 0, 35, 0}, {kNaN, 0, 35, 0},
      {10, 95, 10, 88},   {10, -95, 10, -88},  {10, kNaN, 10, 26}, {-720, 88, 0, 88},
  };
  for (const Case& c : cases) {
    const CameraPose p = CameraPose::normalized(pose(c.yaw, c.pitch, 100), defaultSceneBounds);
    EXPECT_EQ(p.yaw, c.wantYaw) << "yaw " << c.yaw;
    EXPECT_EQ(p.pitch, c.wantPitch) << "pitch " << c.pitch;
  }
}

TEST(CameraPoseNormalized, DistanceWithinLimits) {
  // The default box has a half diagonal of 75: limits 3 and 1050.
  struct Case {
    float distance, want;
  };
  // NaN falls back to 3.5 times the half diagonal, 3.5 * 75 = 262.5, whereas infinity is clamped
  // to the maximum like any other large distance. Passing Bounds::empty also shows that the
  // default box stands in for it.
  const Case cases[] = {{kNaN, 262.5f}, {0, 3}, {-5, 3}, {kInf, 1050}, {2000, 1050}, {100, 100}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(CameraPose::normalized(pose(0, 0, c.distance), Bounds::empty).distance, c.want)
        << c.distance;
  }
}

TEST(CameraPoseLimits, DistanceLimitsOfBoxes) {
  struct Case {
    Bounds box;
    float minimum, maximum;
  };
  // The limits scale with the half diagonal r: 0.04 r and 14 r. For r = 25 that gives 1 and 350; a
  // single point has r raised to 0.001 so that the limits stay above zero.
  const Case cases[] = {
      {defaultSceneBounds, 3, 1050},
      {Bounds::empty, 3, 1050},
      {Bounds{1, 2, 3, 1, 2, 3}, 0.00004f, 0.014f},  // a single point: r = 0.001
      {Bounds{0, 0, 0, 30, 40, 0}, 1, 350},          // half diagonal 25
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(CameraPose::minimumDistance(c.box), c.minimum);
    EXPECT_FLOAT_EQ(CameraPose::maximumDistance(c.box), c.maximum);
  }
}

TEST(CameraPoseLimits, TargetClamp) {
  const Bounds box{0, 0, 0, 10, 10, 10};
  const float r = sceneRadius(box);
  EXPECT_NEAR(r, 5 * std::sqrt(3.0f), 1e-5);
  // Each axis is handled on its own: a NaN coordinate becomes the box centre, here 5, and the
  // others are clamped to the box grown by r on each side. With r about 8.66, x = 1000 stops at
  // 18.66 and y = -1000 at -8.66.
  EXPECT_EQ(CameraPose::clampTarget({kNaN, 3, 4}, box), (Vec3{5, 3, 4}));
  EXPECT_EQ(CameraPose::clampTarget({1000, -1000, 5}, box), (Vec3{10 + r, -r, 5}));
  const CameraPose p = CameraPose::normalized(pose(0, 0, 10, {1000, 0, kNaN}), box);
  EXPECT_EQ(p.target, (Vec3{10 + r, 0, 5}));
}

TEST(ViewportGeometry, InsetsAndContent) {
  struct Case {
    ViewportGeometry g;
    float left, top, width, height;
  };
  // Opposite pads may take at most three quarters of the size: 600 + 600 on a width of 1000 is cut
  // to 750, which leaves 375 on each side and 250 of content. Negative pads count as 0. A zero
  // width is treated as 1, so the content never shrinks to nothing: in the fourth row it is 0.25
  // wide after a left pad of 0.75.
  const Case cases[] = {
      {{1000, 500, 600, 0, 600, 0}, 375, 0, 250, 500},
      {{1000, 500, 100, 50, 200, 25}, 100, 50, 700, 425},
      {{0, 0, 0, 0, 0, 0}, 0, 0, 1, 1},
      {{0, 300, 5, -10, 0, -20}, 0.75f, 0, 0.25f, 300},
      {{400, 400, -50, 0, -50, 0}, 0, 0, 400, 400},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(c.g.effectiveLeftPad(), c.left);
    EXPECT_FLOAT_EQ(c.g.effectiveTopPad(), c.top);
    EXPECT_FLOAT_EQ(c.g.contentWidth(), c.width);
    EXPECT_FLOAT_EQ(c.g.contentHeight(), c.height);
  }
  const CameraFrame f = CameraFrame::make({1000, 500, 600, 0, 600, 0}, pose(0, 0, 100),
                                          defaultSceneBounds);
  // The principal point is the middle of the content: 375 + 250 / 2 = 500.
  EXPECT_FLOAT_EQ(f.centerX, 500);
  EXPECT_FLOAT_EQ(f.centerY, 250);
}

TEST(CameraBasis, OrthonormalAndOriented) {
  // At yaw 0 and pitch 0 the eye sits on the -y side and looks along +y, with +z up. These
  // axis-aligned values are compared exactly.
  const CameraBasis b0 = cameraBasis(0, 0);
  EXPECT_EQ(b0.right, (Vec3{1, 0, 0}));
  EXPECT_EQ(b0.up, (Vec3{0, 0, 1}));
  EXPECT_EQ(b0.back, (Vec3{0, -1, 0}));
  for (float yaw : {-170.0f, 35.0f, 90.0f}) {
    for (float pitch : {-88.0f, 26.0f, 60.0f}) {
      const CameraBasis b = cameraBasis(yaw, pitch);
      EXPECT_NEAR(b.right.length(), 1, 1e-6);
      EXPECT_NEAR(b.up.length(), 1, 1e-6);
      EXPECT_NEAR(mesh::dot(b.right, b.up), 0, 1e-6);
      // Right cross up has to give back, which makes the basis right-handed; a flipped sign in one
      // vector would mirror the picture yet still pass the length checks.
      const Vec3 c = mesh::cross(b.right, b.up);
      EXPECT_NEAR(c.x, b.back.x, 1e-6);
      EXPECT_NEAR(c.y, b.back.y, 1e-6);
      EXPECT_NEAR(c.z, b.back.z, 1e-6);
    }
  }
  // Yaw 90 looks along -x: the eye sits on the +x side.
  EXPECT_NEAR(cameraBasis(90, 0).back.x, 1, 1e-6);
}

TEST(CameraFraming, InitialPoseOfTheDefaultScene) {
  const CameraPose p =
      CameraPose::framing({}, {}, 35, 26, defaultSceneBounds, defaultSceneBounds);
  EXPECT_EQ(p.yaw, 35);
  EXPECT_EQ(p.pitch, 26);
  EXPECT_EQ(p.target, (Vec3{0, 0, 25}));
  // The corner (-50, -50, 50) decides. It lies about 69.64 sideways from the centre, which needs
  // 69.64 / (0.86 * 0.34433) = 235.16 of depth to stay within the fill, and it is 22.0 nearer to
  // the eye than the target, so the distance is about 257.16.
  EXPECT_NEAR(p.distance, 257.157f, 0.01f);
}

// Largest projected offset of the box corners from the principal point,
// as a fraction of the content half-extent on each axis.
float largestFill(const CameraFrame& f, const Bounds& box) {
  const auto corners = boxCorners(box.min, box.max);
  float worst = 0;
  for (int i = 0; i < 8; ++i) {
    const auto p = f.project({corners[3 * i], corners[3 * i + 1], corners[3 * i + 2]});
    EXPECT_TRUE(p.has_value());
    // The failed expectation above is already recorded; skipping avoids reading an empty optional.
    if (!p) continue;
    const float fx = std::fabs(p->x - f.centerX) / (f.geometry.contentWidth() / 2);
    const float fy = std::fabs(p->y - f.centerY) / (f.geometry.contentHeight() / 2);
    worst = std::max({worst, fx, fy});
  }
  return worst;
}

TEST(CameraFraming, EveryCornerInsideTheFillAndOneOnIt) {
  struct Case {
    ViewportGeometry g;
    Bounds box;
    float yaw, pitch;
  };
  // The rows cover a square view, uneven pads (content 680 by 400 in the second), a tall view of a
  // long flat box, and a look from below with pitch -40.
  const Case cases[] = {
      {{400, 400, 0, 0, 0, 0}, {0, 0, 0, 10, 10, 10}, 35, 26},
      {{800, 500, 120, 40, 0, 60}, {-5, -20, 0, 5, 20, 8}, 35, 26},
      {{300, 700, 0, 0, 0, 0}, {0, 0, 0, 100, 2, 30}, -120, 60},
      {{640, 480, 0, 0, 0, 0}, {-1, -1, -1, 1, 1, 1}, 0, -40},
  };
  for (const Case& c : cases) {
    const CameraPose p = CameraPose::framing(c.g, {}, c.yaw, c.pitch, c.box, c.box);
    const CameraFrame f = CameraFrame::make(c.g, p, c.box);
    // The largest fill must equal 0.86, not just stay under it: a smaller value would mean the
    // camera stands further away than needed.
    EXPECT_NEAR(largestFill(f, c.box), 0.86f, 1e-4f) << c.yaw << " " << c.pitch;
    EXPECT_EQ(p.target, c.box.center());
  }
}

TEST(CameraFraming, SamplePointsReplaceTheCornersAndNaNPointsAreSkipped) {
  const ViewportGeometry g{400, 400, 0, 0, 0, 0};
  const Bounds box{-10, -10, -10, 10, 10, 10};
  // A single point at the centre plus a NaN point: only the clearance counts.
  const float points[] = {0, 0, 0, kNaN, 1000, 1000, 99};
  const CameraPose p = CameraPose::framing(g, points, 35, 26, box, box);
  EXPECT_FLOAT_EQ(p.distance, 0.25f * sceneRadius(box));
  // Fewer than three values: the corners of the framed box.
  const float few[] = {1, 2};
  EXPECT_EQ(CameraPose::framing(g, few, 35, 26, box, box),
            CameraPose::framing(g, {}, 35, 26, box, box));
}

TEST(CameraFraming, DistanceStaysWithinTheSceneLimits) {
  const ViewportGeometry g{400, 400, 0, 0, 0, 0};
  const Bounds tiny{0, 0, 0, 1, 1, 1};
  const Bounds huge{-1000, -1000, 0, 1000, 1000, 10};
  // The fourth argument is the box to frame and the fifth the scene that sets the limits. The huge
  // box would need far more than the tiny scene's maximum of 14 * 0.866 = 12.12, so the limit
  // wins.
  EXPECT_FLOAT_EQ(CameraPose::framing(g, {}, 35, 26, huge, tiny).distance,
                  CameraPose::maximumDistance(tiny));
  const CameraPose nanAngles = CameraPose::framing(g, {}, kNaN, kNaN, tiny, tiny);
  EXPECT_EQ(nanAngles.yaw, 35);
  EXPECT_EQ(nanAngles.pitch, 26);
  EXPECT_TRUE(std::isfinite(nanAngles.distance));
}

TEST(CameraFrame, NearFarAndClipDepth) {
  const Bounds box{-10, -10, 0, 10, 10, 20};
  const CameraFrame f = CameraFrame::make({400, 300, 0, 0, 0, 0}, pose(35, 26, 100, {0, 0, 10}), box);
  EXPECT_GT(f.near, 0);
  EXPECT_GT(f.far, f.near);
  // Points on the axis at the near and far planes map to clip depth 0 and 1.
  for (const auto& [depth, want] : {std::pair{f.near, 0.0f}, std::pair{f.far, 1.0f}}) {
    // The back vector points from the scene towards the eye, so moving forward by a depth means
    // subtracting it.
    const Vec3 p = f.eye - f.back * depth;
    const Vec4 clip = f.viewProjection * Vec4{p.x, p.y, p.z, 1};
    EXPECT_NEAR(clip.z / clip.w, want, 1e-4);
  }
  // Every corner of the range box lies between the planes.
  const auto corners = boxCorners(box.min, box.max);
  for (int i = 0; i < 8; ++i) {
    const Vec4 clip = f.viewProjection * Vec4{corners[3 * i], corners[3 * i + 1], corners[3 * i + 2], 1};
    EXPECT_GE(clip.z / clip.w, 0);
    EXPECT_LE(clip.z / clip.w, 1);
  }
}

TEST(CameraFrame, NearPlaneOfAnEyeInsideTheBox) {
  // The eye is at (0, -10, 25) looking along +y, so the box corners lie at depths of -40 and 60. A
  // near plane taken from the nearest corner would be negative and break the perspective division,
  // so a small positive value has to replace it.
  const CameraFrame f =
      CameraFrame::make({100, 100, 0, 0, 0, 0}, pose(0, 0, 10, {0, 0, 25}), defaultSceneBounds);
  EXPECT_FLOAT_EQ(f.near, 0.1f);  // nearest corner is behind the eye
  EXPECT_GE(f.far, 8 * f.near);
}

TEST(CameraFrame, ProjectionMatchesTheMatrices) {
  // The uneven pads put the principal point at (370, 230), away from the viewport's middle at
  // (320, 240), so the test fails if the projection matrix leaves out that shift.
  const ViewportGeometry g{640, 480, 100, 20, 0, 40};
  const CameraFrame f = CameraFrame::make(g, pose(-60, 30, 80, {3, 4, 5}), defaultSceneBounds);
  for (const Vec3 p : {Vec3{0, 0, 0}, Vec3{20, -10, 30}, Vec3{-40, 40, 5}}) {
    const auto view = f.project(p);
    ASSERT_TRUE(view);
    const Vec4 clip = f.viewProjection * Vec4{p.x, p.y, p.z, 1};
    const float ndcX = clip.x / clip.w, ndcY = clip.y / clip.w;
    // Normalized device coordinates run from -1 to 1 over the whole viewport, not just the
    // content. Their y points up while view y points down, hence 1 - ndcY.
    EXPECT_NEAR((ndcX + 1) / 2 * g.width, view->x, 1e-2);
    EXPECT_NEAR((1 - ndcY) / 2 * g.height, view->y, 1e-2);
  }
}

TEST(CameraFrame, ProjectAndRayRoundTrip) {
  const ViewportGeometry g{500, 300, 40, 10, 20, 30};
  const CameraFrame f = CameraFrame::make(g, pose(35, 26, 150, {0, 0, 25}), defaultSceneBounds);
  const auto centre = f.project(f.pose.target);
  ASSERT_TRUE(centre);
  EXPECT_NEAR(centre->x, f.centerX, 1e-3);
  EXPECT_NEAR(centre->y, f.centerY, 1e-3);

  const mesh::Ray axis = f.ray(f.centerX, f.centerY);
  EXPECT_EQ(axis.origin, f.eye);
  EXPECT_NEAR(axis.direction.x, -f.back.x, 1e-6);
  EXPECT_NEAR(axis.direction.y, -f.back.y, 1e-6);
  EXPECT_NEAR(axis.direction.z, -f.back.z, 1e-6);

  // The last point lies outside the viewport; rays and projection must still invert each other
  // there.
  const Float2 points[] = {{0, 0}, {500, 300}, {123.5f, 77.25f}, {-40, 400}};
  for (const Float2 v : points) {
    const mesh::Ray r = f.ray(v.x, v.y);
    EXPECT_NEAR(r.direction.length(), 1, 1e-6);
    for (float t : {5.0f, 150.0f, 600.0f}) {
      const auto back = f.project(r.point(t));
      ASSERT_TRUE(back);
      // The tolerance grows with the ray length because float error in the point grows too: 0.0021
      // at t = 5 and 0.014 at t = 600.
      EXPECT_NEAR(back->x, v.x, 2e-3f * (1 + t / 100));
      EXPECT_NEAR(back->y, v.y, 2e-3f * (1 + t / 100));
    }
  }
}

TEST(CameraFrame, PointsBehindOrAtTheEyeDoNotProject) {
  const CameraFrame f = CameraFrame::make({200, 200, 0, 0, 0, 0}, pose(0, 0, 100), defaultSceneBounds);
  EXPECT_FALSE(f.project(f.eye));
  EXPECT_FALSE(f.project(f.eye + f.back * 10));
  // Just beyond the cut-off of 0.00001 * distance in front of the eye.
  EXPECT_FALSE(f.project(f.eye - f.back * 0.0009f));
  EXPECT_TRUE(f.project(f.eye - f.back * 0.0011f));
}

TEST(CameraZoom, FactorsThatChangeNothing) {
  const CameraPose p = pose(35, 26, 100, {1, 2, 3});
  const ViewportGeometry g{400, 300, 0, 0, 0, 0};
  // A factor that is zero, negative or not finite returns the very same pose, compared exactly.
  for (float k : {0.0f, -2.0f, kNaN, kInf}) {
    EXPECT_EQ(CameraPose::zoomed(p, k, Float2{10, 10}, g, defaultSceneBounds), p) << k;
  }
}

TEST(CameraZoom, WithoutFocusOnlyTheDistanceChanges) {
  const CameraPose p = pose(35, 26, 100, {1, 2, 3});
  const ViewportGeometry g{400, 300, 0, 0, 0, 0};
  // The distance is divided by the factor, 100 / 2 = 50. A missing focus, one with a NaN
  // coordinate, or a viewport without size all leave the target where it was.
  EXPECT_EQ(CameraPose::zoomed(p, 2, std::nullopt, g, defaultSceneBounds), pose(35, 26, 50, {1, 2, 3}));
  EXPECT_EQ(CameraPose::zoomed(p, 2, Float2{kNaN, 4}, g, defaultSceneBounds), pose(35, 26, 50, {1, 2, 3}));
  EXPECT_EQ(CameraPose::zoomed(p, 2, Float2{10, 4}, ViewportGeometry{}, defaultSceneBounds),
            pose(35, 26, 50, {1, 2, 3}));
  // The distance limits apply.
  EXPECT_FLOAT_EQ(CameraPose::zoomed(p, 1000, std::nullopt, g, defaultSceneBounds).distance, 3);
  const CameraFrame f = CameraFrame::make(g, p, defaultSceneBounds);
  const CameraPose atCentre = CameraPose::zoomed(p, 2, Float2{f.centerX, f.centerY}, g, defaultSceneBounds);
  EXPECT_FLOAT_EQ(atCentre.distance, 50);
  EXPECT_NEAR(atCentre.target.x, 1, 1e-5);
  EXPECT_NEAR(atCentre.target.y, 2, 1e-5);
  EXPECT_NEAR(atCentre.target.z, 3, 1e-5);
}

TEST(CameraZoom, ThePointUnderTheCursorStaysPut) {
  const ViewportGeometry g{600, 400, 80, 0, 0, 50};
  const CameraPose p = pose(35, 26, 120, {0, 0, 20});
  const CameraFrame before = CameraFrame::make(g, p, defaultSceneBounds);
  // The second focus lies in the bottom pad, below the content that ends at y = 350; zooming has
  // to work there too.
  const Float2 foci[] = {{100, 50}, {550, 390}, {300, 200}};
  for (float k : {1.25f, 0.8f, 3.0f}) {
    for (const Float2 focus : foci) {
      // The scene point under the focus on the plane through the target.
      const float s = p.distance / before.focal;
      const Vec3 q = p.target + before.right * (s * (focus.x - before.centerX)) -
                     before.up * (s * (focus.y - before.centerY));
      const CameraPose z = CameraPose::zoomed(p, k, focus, g, defaultSceneBounds);
      // The factors give 96, 150 and 40, all inside the limits of 3 and 1050. A clamped distance
      // would break this equality.
      EXPECT_FLOAT_EQ(z.distance, p.distance / k);
      const auto after = CameraFrame::make(g, z, defaultSceneBounds).project(q);
      ASSERT_TRUE(after);
      EXPECT_NEAR(after->x, focus.x, 0.01f) << k;
      EXPECT_NEAR(after->y, focus.y, 0.01f) << k;
    }
  }
}

TEST(CameraEasing, Values) {
  struct Case {
    float t, want, tolerance;
  };
  // A tolerance of 0 selects the exact comparison: input outside 0 to 1 has to land exactly on an
  // end value, and NaN on 0, so that an animation ends on its goal pose.
  const Case cases[] = {{-1, 0, 0},        {0, 0, 0},        {1, 1, 0},       {2, 1, 0},
                        {kNaN, 0, 0},      {0.5f, 0.7756f, 1e-4f}, {0.25f, 0.2366f, 1e-4f}};
  for (const Case& c : cases) {
    if (c.tolerance == 0) {
      EXPECT_EQ(cameraEasing(c.t), c.want) << c.t;
    } else {
      EXPECT_NEAR(cameraEasing(c.t), c.want, c.tolerance) << c.t;
    }
  }
  // Samples the curve in steps of 0.01 to show that it never runs backwards.
  float previous = 0;
  for (int i = 1; i <= 100; ++i) {
    const float e = cameraEasing(i / 100.0f);
    EXPECT_GE(e, previous) << i;
    previous = e;
  }
}

TEST(CameraInterpolation, YawTakesTheShorterWayAcross180) {
  const CameraPose a = pose(170, 10, 10, {0, 0, 0});
  const CameraPose b = pose(-170, 30, 40, {10, 20, 30});
  struct Case {
    float t, yaw, pitch, distance;
  };
  // From 170 to -170 is a step of +20 across the seam: 175 at a quarter, then 180, written as
  // -180, at the half. The distance grows by a constant ratio, 10 * 4^t, so it is 20 halfway, not
  // 25. Pitch and target move linearly.
  const Case cases[] = {{0, 170, 10, 10},  {0.25f, 175, 15, 10 * std::sqrt(2.0f)},
                        {0.5f, -180, 20, 20}, {0.75f, -175, 25, 20 * std::sqrt(2.0f)},
                        {1, -170, 30, 40}};
  for (const Case& c : cases) {
    const CameraPose p = CameraPose::interpolated(a, b, c.t);
    EXPECT_NEAR(p.yaw, c.yaw, 1e-4) << c.t;
    EXPECT_NEAR(p.pitch, c.pitch, 1e-4) << c.t;
    EXPECT_NEAR(p.distance, c.distance, 1e-3) << c.t;
    EXPECT_NEAR(p.target.y, 20 * c.t, 1e-5) << c.t;
  }
  // The other way round passes through 180 as well.
  EXPECT_NEAR(CameraPose::interpolated(b, a, 0.5f).yaw, -180, 1e-4);
  // A ratio that is not a positive finite number jumps to the goal distance.
  EXPECT_EQ(CameraPose::interpolated(pose(0, 0, 0), pose(0, 0, 40), 0.5f).distance, 40);
  EXPECT_EQ(CameraPose::interpolated(pose(0, 0, 10), pose(0, 0, -4), 0.5f).distance, -4);
}

}  // namespace
}  // namespace quenlo::render
