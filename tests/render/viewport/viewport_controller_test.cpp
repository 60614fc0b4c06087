/*
 * Exercises the viewport controller: camera commands, framing of new content, delayed publishing,
 * animated resets, draw requests and snapshots. The controllers get their renderer from a factory,
 * mostly one over a fake backend whose uploads and renders finish only when a test says so.
 * Results from that backend, like deferred publications, arrive on a later event loop turn, so
 * tests call drainEvents before looking at them. A fake host counts animation starts, and the test
 * itself supplies the clock by calling step with times in seconds.
 */
#include "render/viewport/viewport_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/render/fake_viewport_backend.h"
#include "render/scene/grid_layout.h"
#include "tests/render/render_fixtures.h"

namespace quenlo::render {
namespace {

using testing::drainEvents;
using testing::FakeViewportBackend;

// Stands for bad pointer or gesture input, which the commands must ignore.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Only counts what the controller asks for and never runs an animation, so the pose stays put
// until a test calls step. sceneShown starts false, which keeps the first framing immediate; a
// test sets it to true to get an animated reframe.
class FakeHost final : public ViewportHost {
 public:
  bool isSceneShown() const override { return sceneShown; }
  void requestRedraw() override { ++redraws; }
  void startAnimating() override { ++animationStarts; }
  bool sceneShown = false;
  int redraws = 0;
  int animationStarts = 0;
};

class ViewportControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensureApplication(); }

  ViewportRendererFactory fakeFactory() {
    // The lambda holds its own shared pointer to the fixture's backend, so the test can finish or
    // fail the uploads that the controller's renderer starts.
    return [backend = backend] { return std::make_unique<ViewportRenderer>(nullptr, backend); };
  }
  static RenderContent content(std::vector<SceneModel> models) {
    RenderContent c;
    c.models = std::move(models);
    return c;
  }
  static SceneModel model(std::shared_ptr<const mesh::Mesh> mesh, mesh::Vec3 offset = {}) {
    return SceneModel{std::move(mesh), RGBA{1, 0.5f, 0, 1}, offset, false};
  }
  // A sized controller showing the cube, with its upload finished.
  void showCube(ViewportController& c, ViewportGeometry g = {800, 600, 0, 0, 0, 0}) {
    c.setGeometry(g);
    c.setScene(content({model(cube)}));
    // Finishes the newest upload, the one setScene has just started. The index comes from the
    // list's size, so the scene must have caused an upload by now.
    backend->succeed(backend->uploads.size() - 1);
    drainEvents();
  }

  std::shared_ptr<FakeViewportBackend> backend = std::make_shared<FakeViewportBackend>();
  // A box of side 10 standing on z = 0 and centred on x and y, so its centre is (0, 0, 5).
  std::shared_ptr<const mesh::Mesh> cube = testing::boxMesh({-5, -5, 0}, {5, 5, 10});
};

TEST_F(ViewportControllerTest, NewControllerShowsTheHomeFramingOfTheDefaultBox) {
  ViewportController c(fakeFactory());
  EXPECT_EQ(c.cameraVersion(), 0);
  EXPECT_FALSE(c.isRenderUnavailable());
  EXPECT_EQ(c.yawDegrees(), 35);
  EXPECT_EQ(c.pitchDegrees(), 26);
  EXPECT_EQ(c.target(), (mesh::Vec3{0, 0, 25}));
  EXPECT_NEAR(c.distance(), 257.157f, 0.01f);
  EXPECT_EQ(c.sceneBounds(), defaultSceneBounds);
  EXPECT_FALSE(c.isViewportReady());
  // No geometry has been set, so there is no projection and both directions of the mapping give
  // nothing.
  EXPECT_FALSE(c.ray(QPointF(1, 1)));
  EXPECT_FALSE(c.project({0, 0, 0}));
}

TEST_F(ViewportControllerTest, StepCommandsStopAtThePitchLimitAndWrapYaw) {
  // A step is 15 degrees. Pitch is clamped: -80 - 15 = -95 stops at -88. Yaw wraps: 170 + 15 = 185
  // becomes -175, and -170 - 15 = -185 becomes 175.
  struct Case {
    float startYaw, startPitch;
    void (ViewportController::*command)();
    float yaw, pitch;
  } cases[] = {
      {0, -80, &ViewportController::rotateUp, 0, -88},
      {0, 80, &ViewportController::rotateDown, 0, 88},
      {170, 0, &ViewportController::rotateLeft, -175, 0},
      {-170, 0, &ViewportController::rotateRight, 175, 0},
  };
  for (const Case& k : cases) {
    ViewportController c(fakeFactory());
    CameraPose start = c.pose();
    start.yaw = k.startYaw;
    start.pitch = k.startPitch;
    c.setPose(false, start);
    (c.*k.command)();
    EXPECT_FLOAT_EQ(c.yawDegrees(), k.yaw) << k.startYaw;
    EXPECT_FLOAT_EQ(c.pitchDegrees(), k.pitch) << k.startPitch;
  }
}

TEST_F(ViewportControllerTest, CommandsThatChangeNothingPublishNothing) {
  ViewportController c(fakeFactory());
  c.setGeometry({800, 600, 0, 0, 0, 0});
  // Both counters are compared below, so a rejected command may neither count as a change nor be
  // published as one.
  const int version = c.version();
  const CameraPose before = c.pose();
  c.rotateBy(0, 0);
  c.zoomBy(0);
  c.zoomBy(kNaN);
  c.zoomBy(-2);
  // One bad component is enough to drop the whole pan, including its valid height of 5.
  c.panBy(QSizeF(kNaN, 5));
  EXPECT_EQ(c.version(), version);
  EXPECT_EQ(c.cameraVersion(), version);
  EXPECT_EQ(c.pose(), before);
}

TEST_F(ViewportControllerTest, ZoomInThenOutRestoresTheDistance) {
  ViewportController c(fakeFactory());
  showCube(c);
  const float home = c.distance();
  c.zoomIn();
  // A step in divides the distance by 1.25 and a step out multiplies it back. The tolerances scale
  // with the distance because float rounding does.
  EXPECT_NEAR(c.distance(), home / 1.25f, home * 1e-6f);
  c.zoomOut();
  EXPECT_NEAR(c.distance(), home, home * 1e-5f);
}

TEST_F(ViewportControllerTest, ZoomAboutAPointKeepsThatPointUnderIt) {
  ViewportController c(fakeFactory());
  // The inset of 100 on the left moves the content centre to x = 100 + 700 / 2 = 450, so mixing it
  // up with the window centre at 400 would show.
  showCube(c, {800, 600, 100, 0, 0, 0});
  const CameraFrame before = c.currentFrame();

  // At the content centre only the distance changes.
  const mesh::Vec3 target = c.target();
  c.zoomBy(2, QPointF(before.centerX, before.centerY));
  EXPECT_EQ(c.target(), target);
  EXPECT_NEAR(c.distance(), before.pose.distance / 2, 1e-3f);

  const CameraFrame f = c.currentFrame();
  const QPointF focus(600, 150);
  // World units per viewport unit at the target's depth. The focus lies 150 right of and 150 above
  // the centre (450, 300), so the world point under it is the target moved by 150 * s along right
  // and along up; y grows downwards, hence the minus sign.
  const float s = f.pose.distance / f.focal;
  const mesh::Vec3 under = f.pose.target + f.right * (s * (600 - f.centerX)) -
                           f.up * (s * (150 - f.centerY));
  c.zoomBy(1.5f, focus);
  // After the zoom the same world point must project back to (600, 150), which means the target
  // had to shift along with the distance.
  const std::optional<QPointF> after = c.project(under);
  ASSERT_TRUE(after);
  EXPECT_NEAR(after->x(), 600, 1e-2);
  EXPECT_NEAR(after->y(), 150, 1e-2);
}

TEST_F(ViewportControllerTest, PanMakesTheSceneFollowThePointerUntilTheClamp) {
  ViewportController c(fakeFactory());
  showCube(c);
  const mesh::Vec3 oldTarget = c.target();
  const CameraFrame f = c.currentFrame();
  c.panBy(QSizeF(10, 6));
  // The old target was at the content centre, so after the pan it must appear 10 further right and
  // 6 further down.
  const std::optional<QPointF> p = c.project(oldTarget);
  ASSERT_TRUE(p);
  EXPECT_NEAR(p->x(), f.centerX + 10, 1e-2);
  EXPECT_NEAR(p->y(), f.centerY + 6, 1e-2);

  // Far more movement than the limit allows, so the target ends up against the clamp.
  for (int i = 0; i < 200; ++i) c.panBy(QSizeF(-1000, 0));
  // Half the diagonal of the cube, sqrt(300) / 2 or about 8.66. The target may leave the box by
  // that much, so its limit in x and y is 5 + 8.66 = 13.66. The view is turned by 35 degrees, so a
  // sideways pan changes both x and y, and reaching either limit is accepted.
  const float r = std::sqrt(10 * 10 + 10 * 10 + 10 * 10.0f) / 2;
  const mesh::Vec3 t = c.target();
  const bool onEdge = std::fabs(std::fabs(t.x) - (5 + r)) < 1e-3f ||
                      std::fabs(std::fabs(t.y) - (5 + r)) < 1e-3f;
  EXPECT_TRUE(onEdge) << t.x << " " << t.y;
}

TEST_F(ViewportControllerTest, DeferredPublishingSendsOnePublicationForManyChanges) {
  ViewportController c(fakeFactory());
  c.setGeometry({800, 600, 0, 0, 0, 0});
  int notices = 0;
  QObject::connect(&c, &ViewportController::cameraVersionChanged, [&] { ++notices; });
  const int published = c.cameraVersion();
  c.setDeferPublishing(true);
  c.rotateBy(1, 0);
  c.rotateBy(1, 0);
  c.rotateBy(1, 0);
  // Ending the deferral does not publish by itself. version already counts the three changes,
  // while cameraVersion waits for the event loop and then catches up in one signal.
  c.setDeferPublishing(false);
  EXPECT_EQ(c.version(), published + 3);
  EXPECT_EQ(c.cameraVersion(), published);
  drainEvents();
  EXPECT_EQ(c.cameraVersion(), published + 3);
  EXPECT_EQ(notices, 1);

  c.rotateBy(1, 0);  // not deferred: at once
  EXPECT_EQ(c.cameraVersion(), published + 4);
  EXPECT_EQ(notices, 2);
}

TEST_F(ViewportControllerTest, AnimatedResetRunsOnTheGivenClock) {
  ViewportController c(fakeFactory());
  FakeHost host;
  c.setHost(&host);
  showCube(c);
  // Takes the camera away from home by hand, so the reset has a distance to cover.
  c.rotateBy(60, 20);
  const CameraPose moved = c.pose();
  const int version = c.version();

  c.resetView(true);
  // Starting the animation only records it and tells the host; pose and version stay as they are
  // until a step moves the camera.
  EXPECT_EQ(c.pose(), moved);
  EXPECT_EQ(host.animationStarts, 1);
  ASSERT_TRUE(c.animation());
  const CameraPose goal = c.animation()->to;
  EXPECT_EQ(goal.yaw, 35);
  EXPECT_EQ(goal.pitch, 26);
  // The summary already describes where the camera is heading.
  EXPECT_EQ(c.summary(false).yawDegrees, 35);
  EXPECT_EQ(c.summary(false).zoomPercent, 100);

  EXPECT_TRUE(c.step(100.0));  // the first step fixes the start
  EXPECT_EQ(c.pose(), moved);
  EXPECT_EQ(c.version(), version);
  // The move lasts 0.42 seconds, so 0.21 seconds after the first step is half the time and the
  // expected pose uses cameraEasing(0.5).
  EXPECT_TRUE(c.step(100.21));
  const float expectedYaw = CameraPose::normalized(
      CameraPose::interpolated(moved, goal, cameraEasing(0.5f)), c.sceneBounds()).yaw;
  EXPECT_NEAR(c.yawDegrees(), expectedYaw, 1e-3f);
  EXPECT_GT(c.version(), version);

  // A second animated reset restarts from the intermediate pose.
  const CameraPose middle = c.pose();
  c.resetView(true);
  ASSERT_TRUE(c.animation());
  EXPECT_EQ(c.animation()->from, middle);
  // The start is empty again until the next step. Otherwise the new move would be timed from the
  // old clock value and end at once when the time jumps to 200.
  EXPECT_FALSE(c.animation()->start);
  EXPECT_TRUE(c.step(200.0));
  // The step that reaches the end returns false, drops the animation and lands on the goal
  // exactly, with no interpolation error left over. Later steps do nothing and also return false.
  EXPECT_FALSE(c.step(200.42));
  EXPECT_FALSE(c.animation());
  EXPECT_EQ(c.pose(), goal);
  EXPECT_FALSE(c.step(201.0));
}

TEST_F(ViewportControllerTest, ResetIsImmediateWithoutAHostOrASize) {
  ViewportController unsized(fakeFactory());
  FakeHost host;
  unsized.setHost(&host);
  unsized.rotateBy(40, 0);
  unsized.resetView(true);
  EXPECT_EQ(unsized.yawDegrees(), 35);
  EXPECT_FALSE(unsized.animation());
  // The angles go home at once, but a distance that fits the box needs a size, so the box is
  // remembered until one arrives.
  EXPECT_EQ(unsized.pendingFrame(), defaultSceneBounds);

  ViewportController hostless(fakeFactory());
  showCube(hostless);
  hostless.rotateBy(40, 0);
  // With no host there is nobody to drive the steps, so the reset has to finish on the spot.
  hostless.resetView(true);
  EXPECT_EQ(hostless.yawDegrees(), 35);
  EXPECT_FALSE(hostless.animation());
}

TEST_F(ViewportControllerTest, SummaryZoomIsRelativeToTheHomeDistance) {
  ViewportController c(fakeFactory());
  showCube(c);
  c.resetView(false);
  // The flag passed in comes back as the last field; the other values come from the camera.
  EXPECT_EQ(c.summary(true), (CameraSummary{35, 26, 100, true}));
  c.zoomIn();
  EXPECT_EQ(c.summary(false).zoomPercent, 125);
  c.zoomOut();
  c.zoomOut();
  // One step in gives 125, two steps out give 100 and then 100 / 1.25 = 80.
  EXPECT_EQ(c.summary(false).zoomPercent, 80);
}

TEST_F(ViewportControllerTest, ProjectionCentreIsTheContentCentre) {
  ViewportController c(fakeFactory());
  // Insets of 200 on the left and 40 at the top leave 600 by 560, so the centre is (200 + 300, 40
  // + 280) = (500, 320).
  showCube(c, {800, 600, 200, 40, 0, 0});
  const std::optional<QPointF> p = c.project(c.target());
  ASSERT_TRUE(p);
  EXPECT_NEAR(p->x(), 200 + 300, 1e-3);
  EXPECT_NEAR(p->y(), 40 + 280, 1e-3);
  EXPECT_FALSE(c.ray(QPointF(std::numeric_limits<double>::infinity(), 0)));
  const std::optional<mesh::Ray> ray = c.ray(*p);
  ASSERT_TRUE(ray);
  // The ray through the centre runs straight into the view, opposite to the frame's back vector.
  EXPECT_NEAR(ray->direction.x, -c.currentFrame().back.x, 1e-5f);
}

TEST_F(ViewportControllerTest, ContentWithoutModelsIsFramedWhenTheFirstSizeArrives) {
  ViewportController c(fakeFactory());
  c.setScene(content({}));
  EXPECT_EQ(c.sceneBounds(), defaultSceneBounds);
  // Without models the default box takes the place of the content's own. It is framed like any
  // other box, but has to wait for the first size.
  EXPECT_EQ(c.autoFramedFor(), defaultSceneBounds);
  EXPECT_EQ(c.pendingFrame(), defaultSceneBounds);
  EXPECT_FALSE(c.scenePoints());

  c.setGeometry({800, 600, 0, 0, 0, 0});
  EXPECT_FALSE(c.pendingFrame());
  const ViewportGeometry g{800, 600, 0, 0, 0, 0};
  // There are no scene points to fit, so the framing gets an empty list and works from the box
  // alone.
  EXPECT_EQ(c.pose(), CameraPose::normalized(CameraPose::framing(g, {}, 35, 26, defaultSceneBounds,
                                                                 defaultSceneBounds),
                                             defaultSceneBounds));
}

TEST_F(ViewportControllerTest, NewContentIsFramedOnceAndKeptWhileItsBoxHolds) {
  ViewportController c(fakeFactory());
  c.setGeometry({800, 600, 0, 0, 0, 0});
  c.setScene(content({model(cube, {100, 0, 0})}));
  // The cube's box shifted by the model's offset: x runs from -5 + 100 to 5 + 100, the rest is
  // unchanged.
  const mesh::Bounds moved{95, -5, 0, 105, 5, 10};
  EXPECT_EQ(c.sceneBounds(), moved);
  EXPECT_TRUE(c.isAutoFraming());
  ASSERT_TRUE(c.scenePoints());
  EXPECT_EQ(c.scenePoints()->size(), 3u * (36 + 6));
  EXPECT_EQ(c.target(), (mesh::Vec3{100, 0, 5}));

  // The same content, or a colour change: no reframe, no version change.
  const int version = c.version();
  // Setting a scene compares its box with the one last framed. Equal boxes leave the camera alone,
  // so a colour change cannot throw away the user's view.
  c.setScene(content({model(cube, {100, 0, 0})}));
  SceneModel recoloured = model(cube, {100, 0, 0});
  recoloured.color = RGBA{0, 0, 1, 1};
  c.setScene(content({recoloured}));
  EXPECT_EQ(c.version(), version);

  // A new offset is a new box: framed again.
  c.rotateBy(10, 0);
  // A manual command turns automatic framing off, but a scene with a different box frames again
  // and turns it back on.
  EXPECT_FALSE(c.isAutoFraming());
  c.setScene(content({model(cube, {0, 0, 0})}));
  EXPECT_EQ(c.target(), (mesh::Vec3{0, 0, 5}));
  EXPECT_TRUE(c.isAutoFraming());
}

TEST_F(ViewportControllerTest, ModelWithoutTrianglesIsIgnoredForTheBoxButReachesTheRenderer) {
  ViewportController c(fakeFactory());
  // The empty mesh must not stretch or replace the box, yet it stays in the renderer's content,
  // which therefore holds two models.
  c.setScene(content({model(testing::emptyMesh()), model(cube)}));
  EXPECT_EQ(c.sceneBounds(), cube->bounds);
  ASSERT_NE(c.renderer(), nullptr);
  EXPECT_EQ(c.renderer()->content().models.size(), 2u);
}

TEST_F(ViewportControllerTest, ResizeReframesUntilACommandThenOnlyTheProjectionFollows) {
  ViewportController c(fakeFactory());
  showCube(c);
  const int version = c.version();
  c.setGeometry({800, 600, 0, 0, 0, 0});
  EXPECT_EQ(c.version(), version);  // the same geometry does nothing

  const ViewportGeometry tall{300, 900, 0, 0, 0, 0};
  c.setGeometry(tall);
  // No command has been given yet, so the narrow window gets a fresh framing at the home angles,
  // with the distance that fits 300 by 900.
  EXPECT_EQ(c.distance(), CameraPose::normalized(CameraPose::framing(tall, *c.scenePoints(), 35, 26,
                                                                     c.sceneBounds(),
                                                                     c.sceneBounds()),
                                                 c.sceneBounds())
                              .distance);

  // From here on the pose belongs to the user: the next resize changes the frame's geometry but
  // not the camera.
  c.rotateBy(5, 0);
  const CameraPose pose = c.pose();
  c.setGeometry({1000, 500, 0, 0, 0, 0});
  EXPECT_EQ(c.pose(), pose);
  EXPECT_EQ(c.currentFrame().geometry.width, 1000);
}

TEST_F(ViewportControllerTest, ResizeAfterTheSceneWasShownAnimatesTheReframe) {
  ViewportController c(fakeFactory());
  FakeHost host;
  c.setHost(&host);
  showCube(c);
  // Set only after the cube was framed. While nothing has been seen the framing jumps into place;
  // once the scene is on screen the same change is animated, and the pose waits for the first
  // step.
  host.sceneShown = true;
  const CameraPose before = c.pose();
  c.setGeometry({300, 900, 0, 0, 0, 0});
  EXPECT_EQ(host.animationStarts, 1);
  EXPECT_EQ(c.pose(), before);
}

TEST_F(ViewportControllerTest, WithoutARendererNothingDrawsAndUnavailabilityIsPublishedOnce) {
  // A factory that returns null stands for a platform where no renderer can be made.
  ViewportController c([] { return nullptr; });
  int notices = 0;
  QObject::connect(&c, &ViewportController::renderUnavailableChanged, [&] { ++notices; });
  c.setDeferPublishing(true);
  c.setScene(content({model(cube)}));
  EXPECT_FALSE(c.isRenderUnavailable());  // deferred during the update
  c.setDeferPublishing(false);
  drainEvents();
  EXPECT_TRUE(c.isRenderUnavailable());

  EXPECT_FALSE(c.drawRequest(2));
  // The outer optional tells whether the callback ran, the inner one whether it got an image. Here
  // it runs before snapshot returns, with no image.
  std::optional<std::optional<QImage>> shot;
  c.snapshot(2048, true, false, [&](std::optional<QImage> image) { shot = std::move(image); });
  ASSERT_TRUE(shot);
  EXPECT_FALSE(*shot);
  // Asking again while the state is unchanged must not send a second signal.
  c.updateRenderAvailability();
  EXPECT_EQ(notices, 1);
  // Scene and camera state keep working.
  EXPECT_EQ(c.sceneBounds(), cube->bounds);
}

TEST_F(ViewportControllerTest, FailedUploadMakesTheViewportUnavailable) {
  ViewportController c(fakeFactory());
  c.setScene(content({model(cube)}));
  // The failure reaches the controller through the event loop, so the flag is read only after
  // draining.
  backend->fail(0);
  drainEvents();
  EXPECT_TRUE(c.isRenderUnavailable());
}

TEST_F(ViewportControllerTest, DrawRequestCarriesTheContentAndTheCurrentFrame) {
  ViewportController c(fakeFactory());
  c.setGeometry({800, 600, 0, 0, 0, 0});
  // Gives the optional parts of the content distinct values, so a field that is not passed on to
  // the request shows up in the comparisons below.
  RenderContent rc = content({model(cube)});
  rc.style.viewMode = ViewMode::wireframe;
  rc.section = SectionPlane{mesh::ModelAxis::x, 1, RGBA{1, 0, 0, 1}, true, true};
  rc.measure = MeasureOverlay{{{0, 0, 0}}, RGBA{0, 1, 0, 1}};
  rc.density = 1.5f;
  rc.rtl = true;
  c.setScene(rc);
  backend->succeed(0);
  drainEvents();

  const std::optional<DrawRequest> r = c.drawRequest(3);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->models.size(), 1u);
  EXPECT_EQ(r->style, rc.style);
  EXPECT_EQ(r->section, rc.section);
  EXPECT_EQ(r->measure, rc.measure);
  EXPECT_EQ(r->density, 1.5f);
  EXPECT_TRUE(r->rtl);
  EXPECT_EQ(r->sceneBounds, cube->bounds);
  EXPECT_EQ(r->pixelsPerUnit, 3);
  EXPECT_TRUE(r->overlays);
  EXPECT_FALSE(r->transparent);
  EXPECT_EQ(r->frame.pose, c.pose());
  // The far distance is worked out from the grid's bounds rather than the cube's, so the grid
  // around the model fits in the depth range.
  EXPECT_EQ(r->frame.far, CameraFrame::make(c.geometry(), c.pose(), gridBounds(cube->bounds)).far);
}

TEST_F(ViewportControllerTest, SnapshotSizes) {
  ViewportController c(fakeFactory());
  showCube(c, {800, 600, 40, 10, 20, 30});
  c.rotateBy(20, 5);
  c.zoomIn();

  // The longer side becomes 2048, a scale of 2048 / 800 = 2.56, so the height is 600 * 2.56 =
  // 1536. The insets scale too, which keeps the picture the same as on screen.
  const std::optional<SnapshotPlan> view = c.snapshotPlan(2048, false, false);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->width, 2048);
  EXPECT_EQ(view->height, 1536);
  EXPECT_EQ(view->request.frame.geometry,
            (ViewportGeometry{2048, 1536, 102.4f, 25.6f, 51.2f, 76.8f}));  // x 2.56
  EXPECT_EQ(view->request.frame.pose, c.pose());
  EXPECT_EQ(view->request.pixelsPerUnit, 1);
  EXPECT_FALSE(view->request.overlays);
  EXPECT_FALSE(view->request.measure);

  // A square snapshot ignores the insets and frames the scene anew. It keeps the current yaw and
  // pitch but not the zoom.
  const std::optional<SnapshotPlan> square = c.snapshotPlan(2048, true, true);
  ASSERT_TRUE(square);
  EXPECT_EQ(square->width, 2048);
  EXPECT_EQ(square->height, 2048);
  const ViewportGeometry sg{2048, 2048, 0, 0, 0, 0};
  EXPECT_EQ(square->request.frame.pose,
            CameraPose::normalized(CameraPose::framing(sg, *c.scenePoints(), c.yawDegrees(),
                                                       c.pitchDegrees(), c.sceneBounds(),
                                                       c.sceneBounds()),
                                   c.sceneBounds()));
  EXPECT_TRUE(square->request.transparent);

  // Sizes from 1 to 16384 are accepted, both ends included; outside that range there is no plan.
  struct Range {
    int maxPixels;
    bool accepted;
  } ranges[] = {{0, false}, {1, true}, {16384, true}, {16385, false}};
  for (const Range& k : ranges)
    EXPECT_EQ(c.snapshotPlan(k.maxPixels, false, false).has_value(), k.accepted) << k.maxPixels;

  const std::optional<SnapshotPlan> thin = [&] {
    // Scaled to a width of 100 the height would be 1 * 100 / 1000 = 0.1, which is raised to 1.
    c.setGeometry({1000, 1, 0, 0, 0, 0});
    return c.snapshotPlan(100, false, false);
  }();
  ASSERT_TRUE(thin);
  EXPECT_EQ(thin->height, 1);  // never below one pixel
}

TEST_F(ViewportControllerTest, SnapshotWaitsForUploadsAndDeliversTheImage) {
  ViewportController c(fakeFactory());
  c.setGeometry({800, 600, 0, 0, 0, 0});
  c.setScene(content({model(cube)}));
  std::optional<std::optional<QImage>> shot;
  c.snapshot(64, true, false, [&](std::optional<QImage> image) { shot = std::move(image); });
  drainEvents();
  // The cube's upload is still open, so the snapshot is held back instead of rendering a scene
  // without its model.
  EXPECT_TRUE(backend->renders.empty());

  backend->succeed(0);
  drainEvents();
  ASSERT_EQ(backend->renders.size(), 1u);
  EXPECT_EQ(backend->renders[0].request.models.size(), 1u);
  EXPECT_EQ(backend->renders[0].width, 64);
  QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
  backend->renders[0].completion(image);
  EXPECT_FALSE(shot);  // delivered on the GUI thread's next turn
  drainEvents();
  ASSERT_TRUE(shot && *shot);
  EXPECT_EQ((*shot)->size(), QSize(64, 64));
}

TEST_F(ViewportControllerTest, SnapshotOfAControllerGoneWhileWaitingGivesNoImage) {
  auto c = std::make_unique<ViewportController>(fakeFactory());
  c->setScene(content({model(cube)}));
  std::optional<std::optional<QImage>> shot;
  // The callback writes to shot, which is declared outside the controller and outlives it. A
  // waiting snapshot must still answer when its controller goes, with no image, and must not reach
  // the backend.
  c->snapshot(64, false, false, [&](std::optional<QImage> image) { shot = std::move(image); });
  c.reset();
  drainEvents();
  ASSERT_TRUE(shot);
  EXPECT_FALSE(*shot);
  EXPECT_TRUE(backend->renders.empty());
}

}  // namespace
}  // namespace quenlo::render
