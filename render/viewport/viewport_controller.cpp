/*
 * Keeps the camera pose for one scene and turns commands, scene changes and view sizes into new
 * poses, version signals and redraw requests. A command either sets the pose at once or leaves an
 * animation that step() advances with the host's time; each pose change then goes through
 * cameraDidChange(), which drops the cached frame. Content goes to a renderer made on first use,
 * and drawRequest() and snapshotPlan() join it with the camera. Framing done before the view has a
 * size is remembered and repeated by setGeometry(). The view is refitted on resize until a command
 * takes over the camera.
 */
#include "render/viewport/viewport_controller.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <utility>

#include "render/scene/grid_layout.h"
#include "render/gl/gpu_service.h"
#include "render/gl/offscreen_renderer.h"
#include "render/gl/render_context.h"

namespace quenlo::render {
namespace {

bool hasTriangles(const SceneModel& model) { return model.mesh && model.mesh->triangleCount > 0; }

// Meshes are compared by pointer, not by contents, and order counts: the same models listed in
// another order make a different key.
bool sameKey(const std::vector<PlacedMesh>& a, const std::vector<PlacedMesh>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].mesh != b[i].mesh) return false;
    if (!(a[i].offset == b[i].offset)) return false;
  }
  return true;
}

bool hasSize(const ViewportGeometry& g) { return g.width > 0 && g.height > 0; }

}  // namespace

void ViewportController::prewarm() {
  GpuService* service = GpuService::shared();
  if (!service) return;
  service->postTo(0, [](GlWorker& worker) { (void)worker.renderContext(); });
}

bool ViewportController::isOpenGLAvailable() { return RenderContext::shared() != nullptr; }

// A null result, when there is no shared context, makes renderer() report rendering as unavailable
// for good.
ViewportRendererFactory ViewportController::defaultRendererFactory() {
  return []() -> std::unique_ptr<ViewportRenderer> {
    std::shared_ptr<const RenderContext> context = RenderContext::shared();
    if (!context) return nullptr;
    return std::make_unique<ViewportRenderer>(std::move(context), makeGlViewportBackend());
  };
}

// Starts from the home angles on the default bounds, so there is a pose to work with before a
// scene or a size arrives.
ViewportController::ViewportController(ViewportRendererFactory rendererFactory, QObject* parent)
    : QObject(parent), rendererFactory_(std::move(rendererFactory)) {
  pose_ = CameraPose::framing(ViewportGeometry{}, {}, homeYawDegrees, homePitchDegrees,
                              defaultSceneBounds, defaultSceneBounds);
}

ViewportController::~ViewportController() = default;

// --- publishing -------------------------------------------------------------

void ViewportController::cameraDidChange() {
  // version_ counts at once, while cameraVersion_ is the version listeners were last told of. With
  // publishing deferred, changes share one queued signal: three changes from version 4 take
  // version_ to 7, and then a single signal moves cameraVersion_ from 4 to 7.
  cachedFrame_.reset();
  ++version_;
  if (deferPublishing_) {
    if (!publishScheduled_) {
      publishScheduled_ = true;
      // Queued on this object: dropped when the controller is gone.
      QMetaObject::invokeMethod(this, [this] { publishCameraVersion(); }, Qt::QueuedConnection);
    }
  } else if (cameraVersion_ != version_) {
    cameraVersion_ = version_;
    emit cameraVersionChanged();
  }
  if (host_) host_->requestRedraw();
}

void ViewportController::publishCameraVersion() {
  // Cleared before the early return and before the signal: left set, it would keep later deferred
  // changes from ever being queued, including those a listener makes.
  publishScheduled_ = false;
  if (cameraVersion_ == version_) return;
  cameraVersion_ = version_;
  emit cameraVersionChanged();
}

// --- the current frame, picking and projection -------------------------------

const CameraFrame& ViewportController::currentFrame() {
  // Kept until cameraDidChange() drops it, so drawing, picking and projection agree on one frame.
  // The returned reference is good only until the next camera change.
  if (!cachedFrame_) cachedFrame_ = CameraFrame::make(geometry_, pose_, gridBounds(scene_));
  return *cachedFrame_;
}

std::optional<mesh::Ray> ViewportController::ray(QPointF at) {
  if (!hasSize(geometry_)) return std::nullopt;
  if (!std::isfinite(at.x()) || !std::isfinite(at.y())) return std::nullopt;
  return currentFrame().ray(static_cast<float>(at.x()), static_cast<float>(at.y()));
}

std::optional<QPointF> ViewportController::project(mesh::Vec3 point) {
  if (!hasSize(geometry_)) return std::nullopt;
  std::optional<Float2> p = currentFrame().project(point);
  if (!p) return std::nullopt;
  return QPointF(static_cast<double>(p->x), static_cast<double>(p->y));
}

std::span<const float> ViewportController::pointsFor(const mesh::Bounds& box) const {
  // The sample points belong to the whole scene; for another box the framing gets none and has the
  // box to go by. The span looks into scenePoints_, so it must not outlive a scene update.
  if (box == scene_ && scenePoints_) return *scenePoints_;
  return {};
}

CameraSummary ViewportController::summary(bool moved) const {
  const CameraPose& described = animation_ ? animation_->to : pose_;
  const std::span<const float> points =
      scenePoints_ ? std::span<const float>(*scenePoints_) : std::span<const float>();
  // The distance that frames the whole scene from the home angles at the current view size is 100
  // percent. With a home distance of 300, a camera at 150 gives 200 percent and one at 600 gives
  // 50.
  const float home =
      CameraPose::framing(geometry_, points, homeYawDegrees, homePitchDegrees, scene_, scene_)
          .distance;
  int zoomPercent = 100;
  if (described.distance > 0)
    zoomPercent = static_cast<int>(std::lround(100.0f * home / described.distance));
  return CameraSummary{described.yaw, described.pitch, zoomPercent, moved};
}

// --- poses and animation ------------------------------------------------------

void ViewportController::setPose(bool animate, const CameraPose& pose) {
  // A new goal replaces a running move, which then goes on from the pose reached so far. Without a
  // host or a size there is no one to drive the steps, so the goal is set at once.
  animation_.reset();
  const CameraPose goal = CameraPose::normalized(pose, scene_);
  if (animate && host_ && hasSize(geometry_) && !(goal == pose_)) {
    // The start time stays empty until the first step() fills it in, so a wait before the first
    // frame does not shorten the move.
    animation_ = CameraAnimation{pose_, goal, animationDuration, std::nullopt};
    host_->startAnimating();
    return;
  }
  if (goal == pose_) return;
  pose_ = goal;
  cameraDidChange();
}

bool ViewportController::step(double now) {
  if (!animation_) return false;
  const double start = animation_->start.value_or(now);
  // The first step has now as its start and so gives p = 0. For a move of 0.5 seconds started at
  // 10.0, a step at 10.1 gives p = 0.2.
  const double p = (now - start) / animation_->duration;
  // The float test also ends the move when p is just below 1 but rounds to 1.0f, as 0.99999999
  // does, so the move closes on the goal itself and not on an interpolated pose.
  if (p > 1 || static_cast<float>(p) >= 1.0f) {
    // Normalized again because the scene may have changed since the move began. The animation is
    // dropped before the change is published, so listeners no longer see a move running.
    const CameraPose goal = CameraPose::normalized(animation_->to, scene_);
    animation_.reset();
    if (!(goal == pose_)) {
      pose_ = goal;
      cameraDidChange();
    }
    return false;
  }
  // A time before the start counts as the start.
  const float t = p <= 0 ? 0.0f : static_cast<float>(p);
  animation_->start = start;
  const CameraPose q = CameraPose::normalized(
      CameraPose::interpolated(animation_->from, animation_->to, cameraEasing(t)), scene_);
  if (!(q == pose_)) {
    pose_ = q;
    cameraDidChange();
  }
  return true;
}

void ViewportController::frameBounds(bool animate, mesh::Bounds box) {
  // Without a size the framing below is provisional; setGeometry() repeats it for this box once a
  // size is known. A later request replaces the box.
  if (!hasSize(geometry_)) pendingFrame_ = box;
  setPose(animate,
          CameraPose::framing(geometry_, pointsFor(box), pose_.yaw, pose_.pitch, box, scene_));
}

void ViewportController::frame(mesh::Bounds box, bool animate) {
  // A framing asked for by a caller ends automatic refitting, so a later resize leaves the chosen
  // camera alone.
  autoFraming_ = false;
  if (box.isEmpty()) box = defaultSceneBounds;
  frameBounds(animate, box);
}

void ViewportController::resetView(bool animate) {
  autoFraming_ = false;
  // Only the box is remembered. The home angles survive because setPose() does not animate without
  // a size: they are in the pose when setGeometry() frames again.
  if (!hasSize(geometry_)) pendingFrame_ = scene_;
  setPose(animate, CameraPose::framing(geometry_, pointsFor(scene_), homeYawDegrees,
                                       homePitchDegrees, scene_, scene_));
}

// --- direct commands ----------------------------------------------------------

void ViewportController::rotateBy(float yawDegrees, float pitchDegrees) {
  autoFraming_ = false;
  // The rotate, zoom and pan commands stop a running move and go on from the pose it has reached,
  // not from its goal. This holds even when normalizing leaves the pose as it was and nothing is
  // published.
  animation_.reset();
  CameraPose candidate = pose_;
  candidate.yaw = pose_.yaw + yawDegrees;
  candidate.pitch = pose_.pitch + pitchDegrees;
  const CameraPose next = CameraPose::normalized(candidate, scene_);
  if (next == pose_) return;
  pose_ = next;
  cameraDidChange();
}

void ViewportController::zoomBy(float factor, std::optional<QPointF> focus) {
  autoFraming_ = false;
  animation_.reset();
  std::optional<Float2> at;
  if (focus) at = Float2{static_cast<float>(focus->x()), static_cast<float>(focus->y())};
  const CameraPose next =
      CameraPose::normalized(CameraPose::zoomed(pose_, factor, at, geometry_, scene_), scene_);
  if (next == pose_) return;
  pose_ = next;
  cameraDidChange();
}

void ViewportController::panBy(QSizeF delta) {
  autoFraming_ = false;
  animation_.reset();
  const float dx = static_cast<float>(delta.width());
  const float dy = static_cast<float>(delta.height());
  CameraPose candidate = pose_;
  // A NaN delta leaves the target alone, but the running move and automatic framing have ended all
  // the same.
  if (!std::isnan(dx) && !std::isnan(dy)) {
    const CameraFrame f = CameraFrame::make(geometry_, pose_, scene_);
    // Scene units per point at the target's depth. With distance 500 and focal 1000 this is 0.5,
    // so a delta 20 points wide moves the target 10 units against the right axis, and the scene
    // appears to follow the drag.
    const float s = pose_.distance / f.focal;
    candidate.target =
        CameraPose::clampTarget(pose_.target - f.right * (dx * s) + f.up * (dy * s), scene_);
  }
  const CameraPose next = CameraPose::normalized(candidate, scene_);
  if (next == pose_) return;
  pose_ = next;
  cameraDidChange();
}

// --- renderer and availability -----------------------------------------------

ViewportRenderer* ViewportController::renderer() {
  if (rendererStorage_) return rendererStorage_.get();
  if (rendererFailed_) return nullptr;
  std::unique_ptr<ViewportRenderer> made = rendererFactory_ ? rendererFactory_() : nullptr;
  if (!made) {
    // A failure is final: the factory is not asked again, and later calls return null at once.
    rendererFailed_ = true;
    updateRenderAvailability();
    return nullptr;
  }
  QPointer<ViewportController> self(this);
  // The callbacks hold a guarded pointer, so one that runs after the controller is gone does
  // nothing.
  made->onNeedsDisplay = [self] {
    if (self && self->host_) self->host_->requestRedraw();
  };
  made->onFailure = [self] {
    if (self) self->updateRenderAvailability();
  };
  rendererStorage_ = std::move(made);
  return rendererStorage_.get();
}

void ViewportController::updateRenderAvailability() {
  if (isRenderUnavailable_) return;
  if (!deferPublishing_) {
    setRenderUnavailable();
    return;
  }
  // Queued while publishing is deferred, so the signal does not go out in the middle of the
  // caller's work.
  QMetaObject::invokeMethod(this, [this] { setRenderUnavailable(); }, Qt::QueuedConnection);
}

void ViewportController::setRenderUnavailable() {
  // Checked again here, since several failures may each have queued a call before the first one
  // ran.
  if (isRenderUnavailable_) return;
  isRenderUnavailable_ = true;
  emit renderUnavailableChanged();
}

// --- scene and geometry -------------------------------------------------------

void ViewportController::setScene(RenderContent content) {
  // Copied before content is moved into the renderer. The scene is framed from this copy even when
  // there is no renderer.
  std::vector<SceneModel> models = content.models;
  if (ViewportRenderer* r = renderer()) r->setContent(std::move(content));
  updateSceneKey(models);
  if (host_) host_->requestRedraw();
}

void ViewportController::updateSceneKey(const std::vector<SceneModel>& models) {
  std::vector<PlacedMesh> key;
  mesh::Bounds box;
  for (const SceneModel& model : models) {
    // Models without triangles count neither for the key nor for the bounds, so adding one does
    // not move the camera.
    if (!hasTriangles(model)) continue;
    key.push_back({model.mesh, model.offset});
    box = box.united(model.mesh->bounds.translated(model.offset));
  }
  // Sampling is repeated only when a mesh, an offset or the order changed, or when no points are
  // held; a new style or section alone reuses them.
  if (!sameKey(key, sceneKey_) || !scenePoints_) {
    if (key.empty())
      scenePoints_.reset();
    else
      scenePoints_ = sceneSamplePoints(key);
    sceneKey_ = std::move(key);
  }
  autoFrameIfNeeded(scenePoints_, box);
}

void ViewportController::autoFrameIfNeeded(std::optional<std::vector<float>> points,
                                           mesh::Bounds box) {
  if (box.isEmpty()) {
    box = defaultSceneBounds;
    points.reset();
  }
  // Set before the framing below, because pointsFor() hands out these points for a box equal to
  // scene_.
  scenePoints_ = std::move(points);
  if (!(box == scene_)) {
    scene_ = box;
    // The frame is built from the scene's bounds as well as the pose, so it is stale even if the
    // pose stays the same.
    cameraDidChange();
  }
  // Frames once for each new box. Content with the same bounds as last time leaves the camera
  // where the user put it, while different bounds frame the scene again and turn refitting on
  // resize back on.
  if (!autoFramedFor_ || !(*autoFramedFor_ == box)) {
    autoFramedFor_ = box;
    frameBounds(false, box);
    autoFraming_ = true;
  }
}

void ViewportController::setGeometry(const ViewportGeometry& g) {
  if (g == geometry_) return;
  geometry_ = g;
  // A framing that waited for a size comes first and is never animated. It uses the box remembered
  // and the angles the pose has now.
  if (pendingFrame_ && hasSize(g)) {
    const mesh::Bounds b = *pendingFrame_;
    pendingFrame_.reset();
    cachedFrame_.reset();
    pose_ = CameraPose::normalized(
        CameraPose::framing(g, pointsFor(b), pose_.yaw, pose_.pitch, b, scene_), scene_);
    cameraDidChange();
    return;
  }
  if (g.width > 0 && autoFraming_ && g.height > 0) {
    // Needed before setPose(), which publishes nothing itself when the goal equals the pose or
    // when a move is only started; the cached frame would then keep the old size.
    cameraDidChange();
    // Refitting jumps while no scene is shown yet, and glides once one is.
    const bool animate = host_ && host_->isSceneShown();
    setPose(animate,
            CameraPose::framing(g, pointsFor(scene_), pose_.yaw, pose_.pitch, scene_, scene_));
    return;
  }
  cameraDidChange();
}

// --- frames and snapshots -----------------------------------------------------

std::optional<DrawRequest> ViewportController::drawRequest(float pixelsPerPoint) {
  ViewportRenderer* r = renderer();
  if (!r) return std::nullopt;
  DrawRequest request;
  request.frame = currentFrame();
  request.models = r->drawModels();
  const RenderContent& content = r->content();
  request.style = content.style;
  request.section = content.section;
  request.measure = content.measure;
  request.density = content.density;
  request.rtl = content.rtl;
  request.sceneBounds = scene_;
  request.pixelsPerUnit = pixelsPerPoint;
  request.overlays = true;
  request.transparent = false;
  return request;
}

std::optional<SnapshotPlan> ViewportController::snapshotPlan(int maxPixels, bool square,
                                                             bool transparentBackground) {
  // Does not wait for uploads; snapshot() does that before it calls here.
  if (maxPixels < 1 || maxPixels > OffscreenRenderer::maxSide) return std::nullopt;
  ViewportRenderer* r = renderer();
  if (!r) return std::nullopt;

  ViewportGeometry image;
  CameraPose pose = pose_;
  int pw = maxPixels;
  int ph = maxPixels;
  // A square image, or one made before the view has a size, frames the whole scene anew from the
  // current angles. Otherwise the image keeps the view's own pose and proportions.
  if (square || !hasSize(geometry_)) {
    const float s = static_cast<float>(maxPixels);
    image = ViewportGeometry{s, s, 0, 0, 0, 0};
    pose = CameraPose::normalized(CameraPose::framing(image, pointsFor(scene_), pose_.yaw,
                                                      pose_.pitch, scene_, scene_),
                                  scene_);
  } else {
    const double w = geometry_.width;
    const double h = geometry_.height;
    // The longer side becomes maxPixels. A view of 800 by 600 with maxPixels 400 gives f = 0.5 and
    // an image of 400 by 300, and a left padding of 40 becomes 20. A very thin view could round to
    // 0 pixels, so each side is at least 1.
    const double f = maxPixels / std::max(w, h);
    pw = std::max(1L, std::lround(f * w));
    ph = std::max(1L, std::lround(f * h));
    const float fw = static_cast<float>(pw);
    const float fh = static_cast<float>(ph);
    image = ViewportGeometry{fw,
                             fh,
                             geometry_.padLeft * fw / geometry_.width,
                             geometry_.padTop * fh / geometry_.height,
                             geometry_.padRight * fw / geometry_.width,
                             geometry_.padBottom * fh / geometry_.height};
  }

  SnapshotPlan plan;
  plan.width = pw;
  plan.height = ph;
  DrawRequest& request = plan.request;
  request.frame = CameraFrame::make(image, pose, gridBounds(scene_));
  request.models = r->drawModels();
  const RenderContent& content = r->content();
  // The measure overlay is not copied over, in keeping with overlays being off for images.
  request.style = content.style;
  request.section = content.section;
  request.density = content.density;
  request.rtl = content.rtl;
  request.sceneBounds = scene_;
  // The image's geometry is already in pixels, so one unit is one pixel, unlike in drawRequest().
  request.pixelsPerUnit = 1;
  request.overlays = false;
  request.transparent = transparentBackground;
  return plan;
}

void ViewportController::snapshot(int maxPixels, bool square, bool transparentBackground,
                                  std::function<void(std::optional<QImage>)> done) {
  // Failures found here call done before snapshot() returns, while a finished image arrives later
  // through the event queue; callers must cope with both.
  if (maxPixels < 1 || maxPixels > OffscreenRenderer::maxSide) {
    done(std::nullopt);
    return;
  }
  ViewportRenderer* r = renderer();
  if (!r) {
    done(std::nullopt);
    return;
  }
  QPointer<ViewportController> self(this);
  r->waitForUploads([self, maxPixels, square, transparentBackground,
                     done = std::move(done)](bool alive) mutable {
    // The wait may outlast the controller, so it is checked before its renderer is touched.
    if (!alive || !self || !self->rendererStorage_) {
      done(std::nullopt);
      return;
    }
    // Planned only after the wait, so the image shows the camera and content of that moment, not
    // those at the time of the call.
    std::optional<SnapshotPlan> plan = self->snapshotPlan(maxPixels, square, transparentBackground);
    if (!plan) {
      done(std::nullopt);
      return;
    }
    // Shared, so that copies of the callbacks below all lead to the one done.
    auto finish = std::make_shared<std::function<void(std::optional<QImage>)>>(std::move(done));
    self->rendererStorage_->backend().render(
        plan->request, plan->width, plan->height, [finish](std::optional<QImage> image) {
          // The image is handed to the application object's thread, whichever thread the backend
          // calls from. Once the application object is gone, the result is dropped and done is not
          // called.
          QCoreApplication* app = QCoreApplication::instance();
          if (!app) return;
          QMetaObject::invokeMethod(
              app, [finish, image = std::move(image)]() mutable { (*finish)(std::move(image)); },
              Qt::QueuedConnection);
        });
  });
}

}  // namespace quenlo::render
