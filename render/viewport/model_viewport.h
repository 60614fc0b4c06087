// The 3D view through which the viewer and the preview show models.
//
// ModelViewport is the configuration record; ModelViewportWidget presents
// it: configure() runs at creation and after every change of the record or
// of what the controller publishes. Inside is a ViewportGlView, a
// QOpenGLWidget that renders into its own multisample framebuffer and blits
// into the widget's, always clearing to the style background first; it
// draws on demand (update()) and, while a camera animation runs and the
// view is shown, continuously on a timer at the screen's refresh rate.
// Without a usable render context the widget shows a plain label instead.
//
// Everything runs on the GUI thread.
#pragma once

#include <QOpenGLWidget>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <span>
#include <optional>
#include <vector>

#include "render/scene/scene_types.h"
#include "render/viewport/reduce_motion.h"
#include "render/viewport/viewport_controller.h"
#include "render/viewport/viewport_input.h"

class QLabel;
class QOpenGLFunctions_4_3_Core;
class QStackedLayout;

namespace quenlo::render {

class GlFrameExecutor;
class GlLayerHelper;
class RenderTargets;

// Parts of the view covered by other controls, in points.
struct ContentInsets {
  double top = 0;
  double leading = 0;
  double bottom = 0;
  double trailing = 0;
};

struct ModelViewport {
  std::vector<SceneModel> models;
  SceneStyle style;
  std::shared_ptr<ViewportController> controller;  // kept alive by the record
  std::optional<SectionPlane> section;
  std::optional<MeasureOverlay> measure;
  ContentInsets contentInsets;
  ViewportLabels labels;
  bool allowsDoubleTapReset = true;
  std::function<void(QPointF)> onTap;
};

// The text shown in place of the view when it cannot render.
inline constexpr const char* viewportUnavailableText =
    "3D view not available on this computer (OpenGL failed).";

// Seconds of a steady clock; the time base of camera animations.
using ViewportClock = std::function<double()>;
ViewportClock steadyViewportClock();

class ViewportGlView final : public QOpenGLWidget, public ViewportHost {
  Q_OBJECT

 public:
  explicit ViewportGlView(QWidget* parent = nullptr);
  ~ViewportGlView() override;

  // ViewportHost.
  bool isSceneShown() const override { return isSceneShown_; }
  void requestRedraw() override;
  void startAnimating() override;

  void attach(ViewportController* controller);
  // Sends size and insets to the controller, with publishing deferred.
  void sendGeometry();
  void applyAccessibility(std::optional<ViewportLabels> labels);
  // The controller forgets this view and a running move stops.
  void dismantle();
  void stopAnimating();
  // Tells assistive technology the new camera state.
  void announce(const QString& text);

  ViewportController* controller() const { return controller_; }
  const std::optional<ViewportLabels>& labels() const { return labels_; }
  ViewportInput& input() { return input_; }
  bool isAnimating() const { return animating_; }
  // Insets by physical edge (left and right already swapped for
  // right-to-left layouts).
  void setInsets(double top, double left, double bottom, double right);
  void setBackground(const RGBA& background);

  // Test and host switches.
  void setClock(ViewportClock clock) { clock_ = std::move(clock); }
  void setReduceMotionProvider(std::function<bool()> provider) {
    reduceMotion_ = std::move(provider);
  }
  // This view's provider when one is set, else the process-wide one
  // (reduce_motion.h); read when a move starts.
  bool reduceMotion() const { return reduceMotion_ ? reduceMotion_() : render::reduceMotion(); }

  // Frames that ran the draw steps, encoded frames, and contexts set up.
  int framesEncoded() const { return framesEncoded_; }
  int contextsInitialized() const { return contextsInitialized_; }
  // False once the widget's own context turned out unusable.
  bool hasUsableContext() const { return usableContext_; }
  // The samples and bytes of the view's own render targets; 0 before the
  // first frame and while the view is hidden (a background tab, a minimised
  // window), which frees them until it is shown and drawn again.
  int targetSamples() const;
  uint64_t targetBytes() const;
  // What only the fast frames of a software rasterizer hold: the threads
  // drawing a share of the models (each with its context and textures), and
  // the bytes of the choices of triangles of its executor and theirs. None
  // while the view is hidden, which lets them go (with its renderer's corner
  // tables) until it is shown and drawn again.
  int layerHelperCount() const { return static_cast<int>(layerHelpers_.size()); }
  int64_t choiceBytes() const;

 signals:
  void contextUnusable();
  // An accessibility announcement, also sent as a value-change event.
  void announced(const QString& text);

 protected:
  void initializeGL() override;
  void resizeGL(int w, int h) override;
  void paintGL() override;
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void startFrameTimer();
  // A move that runs while the view is hidden starts its time now rather
  // than at the first frame drawn, so that it ends when it would have ended
  // on the screen.
  void keepMoveTime();
  void releaseGl();
  void releaseTargets();
  void releaseFastFrames();
  // After a frame: the corner tables held and the layer helpers made, when
  // missing (each made off this thread).
  void prepareFastFrames(ViewportRenderer& renderer);
  // The layer helpers ready to draw at once.
  std::span<GlLayerHelper* const> readyLayerHelpers();
  // The keyboard focus, drawn over the frame.
  void drawFocusRing(QOpenGLFunctions_4_3_Core& gl, int w, int h);
  void pressed(QMouseEvent* event, int clickCount);
  std::optional<ControllerCamera> camera();

  QPointer<ViewportController> controller_;
  std::optional<ViewportLabels> labels_;
  ViewportInput input_;
  double insetTop_ = 0, insetLeft_ = 0, insetBottom_ = 0, insetRight_ = 0;
  RGBA background_ = SceneStyle().background;
  bool isSceneShown_ = false;
  bool animating_ = false;
  // Between a show and a hide event: the view may draw (a minimised window
  // hides its views but leaves them visible in Qt's sense).
  bool onScreen_ = false;
  QTimer frameTimer_;
  ViewportClock clock_ = steadyViewportClock();
  std::function<bool()> reduceMotion_;

  std::shared_ptr<const RenderContext> renderContext_;
  std::unique_ptr<QOpenGLFunctions_4_3_Core> gl_;
  std::unique_ptr<GlFrameExecutor> executor_;
  std::unique_ptr<RenderTargets> targets_;
  // On a software rasterizer: threads that draw a share of the models.
  std::vector<std::unique_ptr<GlLayerHelper>> layerHelpers_;
  std::vector<GlLayerHelper*> layerHelperList_;
  QMetaObject::Connection contextConnection_;
  bool usableContext_ = true;
  int framesEncoded_ = 0;
  int contextsInitialized_ = 0;
};

class ModelViewportWidget final : public QWidget {
  Q_OBJECT

 public:
  explicit ModelViewportWidget(ModelViewport viewport, QWidget* parent = nullptr);
  ~ModelViewportWidget() override;

  // Shows a new record; the same record may be shown again.
  void setViewport(ModelViewport viewport);
  const ModelViewport& viewport() const { return viewport_; }

  ViewportGlView* view() const { return view_; }
  // The plain label is showing in place of the view.
  bool isShowingUnavailable() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void configure();
  void showUnavailable();

  ModelViewport viewport_;
  QStackedLayout* stack_ = nullptr;
  ViewportGlView* view_ = nullptr;
  QLabel* unavailable_ = nullptr;
  QMetaObject::Connection versionConnection_;
  QMetaObject::Connection availabilityConnection_;
};

}  // namespace quenlo::render
