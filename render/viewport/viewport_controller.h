// The camera and scene state of one 3D viewport: the orbit pose, the
// viewport geometry, the scene box with its sample points, the animated
// camera move, and the viewport's renderer (made on first need).
//
// Observers follow `cameraVersion` (every change of pose, geometry or scene
// box) and `isRenderUnavailable` (true for good once the viewport cannot
// render). While the view updates (`setDeferPublishing(true)`), changes are
// published on a later turn of the event loop, once for all of them. Every
// member runs on the GUI thread except prewarm() and isOpenGLAvailable().
#pragma once

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "mesh/bounds.h"
#include "mesh/ray.h"
#include "render/scene/camera.h"
#include "render/frame/draw_request.h"
#include "render/scene/sample_points.h"
#include "render/scene/scene_types.h"
#include "render/viewport/viewport_renderer.h"

namespace quenlo::render {

// The view that shows a controller. The controller does not own it; a host
// clears itself from the controller before it goes away.
class ViewportHost {
 public:
  virtual ~ViewportHost() = default;
  // The view has drawn the scene once with every upload finished.
  virtual bool isSceneShown() const = 0;
  // Draw one more frame when drawing on demand.
  virtual void requestRedraw() = 0;
  // Switch to continuous frames, calling ViewportController::step on each,
  // unless they already run.
  virtual void startAnimating() = 0;
};

// An animated move of the camera.
struct CameraAnimation {
  CameraPose from;
  CameraPose to;  // normalised goal
  double duration = 0.42;        // seconds
  std::optional<double> start;  // time of the first step, seconds
};

// Makes a controller's renderer; nothing when rendering is unavailable.
using ViewportRendererFactory = std::function<std::unique_ptr<ViewportRenderer>()>;

// An offscreen frame of the current scene and the image size it is meant for.
struct SnapshotPlan {
  DrawRequest request;
  int width = 0;
  int height = 0;
};

class ViewportController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(int cameraVersion READ cameraVersion NOTIFY cameraVersionChanged)
  Q_PROPERTY(bool isRenderUnavailable READ isRenderUnavailable NOTIFY renderUnavailableChanged)

 public:
  static constexpr float rotateStepDegrees = 15;
  static constexpr float zoomStep = 1.25f;
  static constexpr float homeYawDegrees = 35;
  static constexpr float homePitchDegrees = 26;
  static constexpr double animationDuration = 0.42;

  // Queues the creation of the shared render context on a GPU worker and
  // returns at once (GUI thread).
  static void prewarm();
  // Makes the shared render context if nobody has yet (waiting for it) and
  // says whether it exists. Any thread but a GPU worker.
  static bool isOpenGLAvailable();
  // Renderers on the shared context with the OpenGL backend.
  static ViewportRendererFactory defaultRendererFactory();

  // The home framing of the default scene box on a viewport without size.
  explicit ViewportController(ViewportRendererFactory rendererFactory = defaultRendererFactory(),
                              QObject* parent = nullptr);
  ~ViewportController() override;

  int cameraVersion() const { return cameraVersion_; }
  bool isRenderUnavailable() const { return isRenderUnavailable_; }

  const CameraPose& pose() const { return pose_; }
  const ViewportGeometry& geometry() const { return geometry_; }
  float yawDegrees() const { return pose_.yaw; }
  float pitchDegrees() const { return pose_.pitch; }
  float distance() const { return pose_.distance; }
  mesh::Vec3 target() const { return pose_.target; }
  float minDistance() const { return CameraPose::minimumDistance(scene_); }
  float maxDistance() const { return CameraPose::maximumDistance(scene_); }
  const mesh::Bounds& sceneBounds() const { return scene_; }
  QSizeF viewportSize() const { return {geometry_.width, geometry_.height}; }
  bool isViewportReady() const { return geometry_.width > 0 && geometry_.height > 0; }
  // The camera still shows the automatic framing of the content.
  bool isAutoFraming() const { return autoFraming_; }
  const std::optional<mesh::Bounds>& pendingFrame() const { return pendingFrame_; }
  const std::optional<mesh::Bounds>& autoFramedFor() const { return autoFramedFor_; }
  // Sample points of the visible models (x, y, z triples); empty when none.
  const std::optional<std::vector<float>>& scenePoints() const { return scenePoints_; }
  // The camera version, increased at every change (published or not yet).
  int version() const { return version_; }

  // Camera commands.
  void frame(mesh::Bounds box, bool animate);
  void resetView(bool animate);
  void rotateBy(float yawDegrees, float pitchDegrees);
  // Divides the distance by `factor` keeping the scene point under `focus`
  // (view points) fixed; a factor not positive and finite changes nothing.
  void zoomBy(float factor, std::optional<QPointF> focus = std::nullopt);
  // Moves the target so that the scene follows a pointer moved by `delta`.
  void panBy(QSizeF delta);
  void rotateLeft() { rotateBy(rotateStepDegrees, 0); }
  void rotateRight() { rotateBy(-rotateStepDegrees, 0); }
  void rotateUp() { rotateBy(0, -rotateStepDegrees); }
  void rotateDown() { rotateBy(0, rotateStepDegrees); }
  void zoomIn() { zoomBy(zoomStep); }
  void zoomOut() { zoomBy(0.8f); }

  // The pick ray through a view point; nothing without a viewport size or for
  // a non-finite point.
  std::optional<mesh::Ray> ray(QPointF at);
  // Where a scene point is drawn; nothing without a size or behind the eye.
  std::optional<QPointF> project(mesh::Vec3 point);
  // The camera for accessibility texts: the goal of a running move, zoom
  // relative to the home framing distance.
  CameraSummary summary(bool moved) const;

  // Renders the scene offscreen once every upload has finished: the whole
  // scene framed at the current angles in a maxPixels square when `square`
  // (or without a viewport size), else what the view shows scaled so that
  // its longer side is maxPixels. `done` runs on the GUI thread, with no
  // image for maxPixels outside 1...16384, without a renderer, when the
  // renderer goes away first or the render fails.
  void snapshot(int maxPixels, bool square, bool transparentBackground,
                std::function<void(std::optional<QImage>)> done);
  // The frame a snapshot renders now (after its wait); nothing without a
  // renderer.
  std::optional<SnapshotPlan> snapshotPlan(int maxPixels, bool square, bool transparentBackground);

  // Used by the view.
  // One animation step at time `now` (seconds); false once nothing moves.
  bool step(double now);
  void setPose(bool animate, const CameraPose& pose);
  void frameBounds(bool animate, mesh::Bounds box);
  void cameraDidChange();
  std::optional<CameraAnimation>& animation() { return animation_; }
  const std::optional<CameraAnimation>& animation() const { return animation_; }
  bool deferPublishing() const { return deferPublishing_; }
  void setDeferPublishing(bool defer) { deferPublishing_ = defer; }
  ViewportHost* host() const { return host_; }
  void setHost(ViewportHost* host) { host_ = host; }

  void setScene(RenderContent content);
  void setGeometry(const ViewportGeometry& geometry);
  // The renderer, made on first need; nothing when it cannot be made (and
  // no second attempt follows).
  ViewportRenderer* renderer();
  void updateRenderAvailability();
  // The on-screen frame at `pixelsPerPoint`; nothing without a renderer.
  std::optional<DrawRequest> drawRequest(float pixelsPerPoint);
  // The frame of the current pose and geometry, built once per change.
  const CameraFrame& currentFrame();

 signals:
  void cameraVersionChanged();
  void renderUnavailableChanged();

 private:
  void updateSceneKey(const std::vector<SceneModel>& models);
  void autoFrameIfNeeded(std::optional<std::vector<float>> points, mesh::Bounds box);
  void publishCameraVersion();
  void setRenderUnavailable();
  std::span<const float> pointsFor(const mesh::Bounds& box) const;

  int cameraVersion_ = 0;
  bool isRenderUnavailable_ = false;
  CameraPose pose_;
  ViewportGeometry geometry_;
  mesh::Bounds scene_ = defaultSceneBounds;
  std::optional<std::vector<float>> scenePoints_;
  std::vector<PlacedMesh> sceneKey_;
  std::optional<mesh::Bounds> autoFramedFor_;
  std::optional<mesh::Bounds> pendingFrame_;
  bool autoFraming_ = false;
  std::optional<CameraFrame> cachedFrame_;
  std::optional<CameraAnimation> animation_;
  int version_ = 0;
  bool publishScheduled_ = false;
  bool deferPublishing_ = false;
  ViewportHost* host_ = nullptr;
  ViewportRendererFactory rendererFactory_;
  std::unique_ptr<ViewportRenderer> rendererStorage_;
  bool rendererFailed_ = false;
};

}  // namespace quenlo::render
