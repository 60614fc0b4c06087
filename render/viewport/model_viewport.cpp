/*
 * Draws a controller's scene in an OpenGL widget, turns mouse, wheel, key and gesture events into
 * camera input, and exposes the view to assistive technology. ModelViewportWidget holds the
 * configuration and pushes it into the controller with configure(), which runs again on the
 * controller's signals. ViewportGlView is the controller's host: each paint steps a running camera
 * move, asks for a draw request, encodes it and executes it. Timer ticks just schedule paints, and
 * they stop while the view is hidden. GL objects live from initializeGL() to releaseGl(), and
 * freeing them needs the view's context to be current.
 */
#include "render/viewport/model_viewport.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions_4_3_Core>
#include <QScreen>
#include <QStackedLayout>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "render/frame/frame_encoder.h"
#include "render/gl/gl_frame_executor.h"
#include "render/gl/gl_layer_helper.h"
#include "render/gl/render_context.h"
#include "render/gl/render_targets.h"
#include "render/gl/software_heap.h"
#include "render/viewport/viewport_accessibility.h"

namespace quenlo::render {

// Seconds on a monotonic clock, so a change of the system time can't make a camera move jump. The
// epoch is arbitrary: just differences between two readings mean something.
ViewportClock steadyViewportClock() {
  return [] {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  };
}

// --- accessibility --------------------------------------------------------------

namespace {

// The view as assistive technology sees it: an image with the host's label,
// the camera description as its value and the seven camera actions.
class ViewportAccessible final : public QAccessibleWidget {
 public:
  explicit ViewportAccessible(ViewportGlView* view)
      : QAccessibleWidget(view, QAccessible::Graphic), view_(view) {}

  // Answers name and value from the host's labels and the controller, and leaves other kinds of
  // text to the base class. Without labels the name is empty. view_ is a QPointer, so a query that
  // comes after the view's destruction finds null.
  QString text(QAccessible::Text t) const override {
    if (!view_) return {};
    if (t == QAccessible::Name) {
      if (!view_->labels()) return {};
      return QString::fromStdString(view_->labels()->viewportLabel);
    }
    if (t == QAccessible::Value) {
      // Null when no labels are set; a missing result becomes a null QString.
      const ViewportLabels* labels = view_->labels() ? &*view_->labels() : nullptr;
      std::optional<std::string> value = viewportAccessibilityValue(view_->controller(), labels);
      return value ? QString::fromStdString(*value) : QString();
    }
    return QAccessibleWidget::text(t);
  }

  QStringList actionNames() const override {
    QStringList names;
    if (!view_ || !view_->labels()) return names;
    for (const ViewportAccessibilityAction& a : actions()) names << QString::fromStdString(a.name);
    return names;
  }

  // Actions are identified by their localised names, because the list is built anew on each call.
  // If two labels have the same text, the first action runs.
  void doAction(const QString& name) override {
    if (!view_ || !view_->labels()) return;
    for (const ViewportAccessibilityAction& a : actions()) {
      if (QString::fromStdString(a.name) != name) continue;
      // A copy, so that the pointer passed on stays valid even if the view's labels are replaced
      // while the operation runs.
      const ViewportLabels labels = *view_->labels();
      const CameraChange change = announceCameraChange(view_->controller(), &labels, a.operation);
      // view_ is tested again, since it reads null if the operation led to the view's destruction.
      if (change.announcement && view_) view_->announce(QString::fromStdString(*change.announcement));
      return;
    }
  }

  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  // Callers must have checked view_ and its labels, both dereferenced here. The closure holds its
  // own guarded pointer instead of this object, and answers false once the view is gone.
  std::vector<ViewportAccessibilityAction> actions() const {
    QPointer<ViewportGlView> view = view_;
    return viewportAccessibilityActions(*view_->labels(),
                                        [view] { return view && view->reduceMotion(); });
  }

  QPointer<ViewportGlView> view_;
};

// Qt passes the class name from the meta-object, namespace included, so the literal must follow
// any renaming of the class or its namespace. Null tells Qt to go on looking elsewhere.
QAccessibleInterface* viewportAccessibleFactory(const QString& className, QObject* object) {
  if (className != QLatin1String("quenlo::render::ViewportGlView")) return nullptr;
  auto* view = qobject_cast<ViewportGlView*>(object);
  return view ? new ViewportAccessible(view) : nullptr;
}

void installAccessibleFactory() {
  // A local static is initialised once, even with several threads, so the factory is registered a
  // single time however many views are made.
  static const bool installed = [] {
    QAccessible::installFactory(viewportAccessibleFactory);
    return true;
  }();
  (void)installed;
}

InputModifiers modifiersOf(Qt::KeyboardModifiers m) {
  return {m.testFlag(Qt::ShiftModifier), m.testFlag(Qt::AltModifier),
          m.testFlag(Qt::ControlModifier)};
}

PointerButton buttonOf(Qt::MouseButton b) {
  if (b == Qt::LeftButton) return PointerButton::primary;
  if (b == Qt::RightButton) return PointerButton::secondary;
  return PointerButton::other;
}

// The characters of a key as typed without Control (which turns them into
// control codes).
std::string charactersOf(const QKeyEvent& event) {
  const QString text = event.text();
  // Control with a letter can give a code below 0x20, such as 0x01 for A. That fails this test,
  // and as the switch has no case for the letter the result is empty; Control with minus still
  // yields "-" through its key code.
  if (!text.isEmpty() && text.at(0).unicode() >= 0x20) return text.toStdString();
  switch (event.key()) {
    case Qt::Key_Plus:
      return "+";
    case Qt::Key_Equal:
      return "=";
    case Qt::Key_Minus:
      return "-";
    case Qt::Key_Underscore:
      return "_";
    case Qt::Key_0:
      return "0";
    default:
      return {};
  }
}

SpecialKey specialOf(int key) {
  switch (key) {
    case Qt::Key_Left:
      return SpecialKey::left;
    case Qt::Key_Right:
      return SpecialKey::right;
    case Qt::Key_Up:
      return SpecialKey::up;
    case Qt::Key_Down:
      return SpecialKey::down;
    case Qt::Key_Home:
      return SpecialKey::home;
    default:
      return SpecialKey::none;
  }
}

}  // namespace

// --- the OpenGL view -------------------------------------------------------------

ViewportGlView::ViewportGlView(QWidget* parent) : QOpenGLWidget(parent) {
  installAccessibleFactory();
  renderContext_ = RenderContext::shared();
  // Focus by mouse is left out of the policy because pressed() sets it itself, for the primary and
  // secondary buttons.
  setFocusPolicy(Qt::TabFocus);
  frameTimer_.setTimerType(Qt::PreciseTimer);
  // A tick does no camera work; paintGL() advances the move with the time read there, so late or
  // merged ticks don't slow it down.
  connect(&frameTimer_, &QTimer::timeout, this, [this] { update(); });
}

ViewportGlView::~ViewportGlView() {
  // The base class destroys the context after this object is gone.
  disconnect(contextConnection_);
  // Detaches from the controller before the GL objects go, so that it no longer has this view as
  // its host.
  dismantle();
  // With the signal disconnected above, the objects have to be freed here, while the context still
  // exists.
  if (executor_ || targets_) {
    makeCurrent();
    releaseGl();
    doneCurrent();
  }
}

void ViewportGlView::requestRedraw() {
  // During an animation the frame timer repaints anyway; if the view is hidden, showEvent() asks
  // for the paint.
  if (!animating_) update();
}

void ViewportGlView::startAnimating() {
  if (animating_) return;
  animating_ = true;
  // A hidden view gets no timer, but its move is given a start time so that it runs on unseen.
  // animating_ is already set, which makes showEvent() start the timer.
  if (!onScreen_) {
    keepMoveTime();
    return;
  }
  startFrameTimer();
  update();
}

void ViewportGlView::startFrameTimer() {
  const QScreen* s = screen();
  const double rate = s && s->refreshRate() > 0 ? s->refreshRate() : 60.0;
  // Whole milliseconds: 60 Hz gives 16.67, rounded to 17, and 144 Hz gives 6.94, rounded to 7. The
  // lower bound of 1 matters because Qt fires a timer with interval 0 whenever the event loop is
  // idle.
  frameTimer_.start(std::max(1, static_cast<int>(std::lround(1000.0 / rate))));
}

// Stamps a move that has no start time yet with the present time, and leaves an earlier start
// alone. Without it a move begun while no frames are drawn would have no time to count from.
void ViewportGlView::keepMoveTime() {
  if (!controller_) return;
  std::optional<CameraAnimation>& move = controller_->animation();
  if (move && !move->start) move->start = clock_();
}

void ViewportGlView::showEvent(QShowEvent* event) {
  QOpenGLWidget::showEvent(event);
  onScreen_ = true;
  if (!animating_) return;
  // The move goes on from where its time has come to, or ends at the first
  // frame when its time ran out while the view was hidden.
  startFrameTimer();
  update();
}

void ViewportGlView::hideEvent(QHideEvent* event) {
  QOpenGLWidget::hideEvent(event);
  // A hidden view (a background tab, a minimised or closed window, a tab
  // showing its failure panel) draws no frames, so it takes no ticks
  // either: the process sleeps until something happens.
  onScreen_ = false;
  frameTimer_.stop();
  // animating_ stays true here, unlike in stopAnimating(), so that showEvent() can resume the
  // move.
  if (animating_) keepMoveTime();
}

void ViewportGlView::stopAnimating() {
  animating_ = false;
  frameTimer_.stop();
}

void ViewportGlView::attach(ViewportController* controller) {
  if (controller_ == controller) return;
  // The old controller's host is cleared just if it is still this view; another view may have
  // taken the controller over in the meantime.
  if (controller_ && controller_->host() == this) controller_->setHost(nullptr);
  controller_ = controller;
  if (!controller) return;
  controller->setHost(this);
  // With a context that can draw, a controller that already has its renderer needs no new check;
  // otherwise it has to work out its availability again.
  if (renderContext_ && usableContext_) {
    if (!controller->renderer()) controller->updateRenderAvailability();
  } else {
    controller->updateRenderAvailability();
  }
  applyAccessibility(labels_);
  requestRedraw();
}

void ViewportGlView::dismantle() {
  if (!controller_) return;
  // The move is dropped as well, since the host that drew its frames is leaving. Hosts are
  // compared as in attach(), so a controller already handed to another view keeps its new host.
  controller_->animation().reset();
  if (controller_->host() == this) controller_->setHost(nullptr);
  if (animating_) stopAnimating();
}

// Just stores the values; they reach the controller with the next sendGeometry(), so a caller has
// to send the geometry afterwards, as configure() does.
void ViewportGlView::setInsets(double top, double left, double bottom, double right) {
  insetTop_ = top;
  insetLeft_ = left;
  insetBottom_ = bottom;
  insetRight_ = right;
}

// paintGL() clears with this colour before it looks for a controller or renderer, so the view
// shows it even when there is no scene to draw.
void ViewportGlView::setBackground(const RGBA& background) {
  if (background_ == background) return;
  background_ = background;
  update();
}

// Sends size and insets in device-independent units, not pixels. The earlier deferral state is put
// back rather than switched off, because configure() calls this in the middle of its own deferred
// batch.
void ViewportGlView::sendGeometry() {
  if (!controller_) return;
  const bool wasDeferring = controller_->deferPublishing();
  controller_->setDeferPublishing(true);
  controller_->setGeometry(ViewportGeometry{
      static_cast<float>(width()), static_cast<float>(height()), static_cast<float>(insetLeft_),
      static_cast<float>(insetTop_), static_cast<float>(insetRight_),
      static_cast<float>(insetBottom_)});
  // Tested again in case setGeometry() led to the controller being detached.
  if (controller_) controller_->setDeferPublishing(wasDeferring);
}

void ViewportGlView::applyAccessibility(std::optional<ViewportLabels> labels) {
  if (!labels) return;  // a label and actions set earlier stay
  labels_ = std::move(labels);
  // Setting a name tells assistive technology of a change even when it is
  // the same name, and readers speak the name of the focused view again.
  const QString name = QString::fromStdString(labels_->viewportLabel);
  if (accessibleName() != name) setAccessibleName(name);
}

void ViewportGlView::announce(const QString& text) {
  // The event can live on the stack, as updateAccessibility() is done with it when it returns.
  QAccessibleValueChangeEvent event(this, text);
  QAccessible::updateAccessibility(&event);
  emit announced(text);
}

// Made afresh for each input event, so it refers to the controller attached at that moment.
// Without a controller the callers pass a null camera on to the input handler.
std::optional<ControllerCamera> ViewportGlView::camera() {
  if (!controller_) return std::nullopt;
  QPointer<ViewportGlView> self(this);
  return ControllerCamera(*controller_, [self] { return self && self->reduceMotion(); });
}

// --- drawing ---------------------------------------------------------------------

void ViewportGlView::initializeGL() {
  // Qt calls this once per context, so it can run again, for instance after the view moves to
  // another top-level window. The connection to the previous context is therefore dropped before a
  // new one is made.
  ++contextsInitialized_;
  QOpenGLContext* ctx = context();
  disconnect(contextConnection_);
  // A direct connection, because the handler has to run inside the signal, while the context can
  // still be made current.
  contextConnection_ = connect(ctx, &QOpenGLContext::aboutToBeDestroyed, this,
          [this] {
            makeCurrent();
            releaseGl();
            doneCurrent();
          },
          Qt::DirectConnection);
  const QSurfaceFormat f = ctx->format();
  // Pairs compare major first, then minor: 4.6 passes, 4.2 and 3.3 don't.
  const bool version43 = f.version() >= qMakePair(4, 3);
  // Meshes come from the GPU workers: this context must share their objects.
  QOpenGLContext* global = QOpenGLContext::globalShareContext();
  const bool sharing = global && ctx->shareGroup() == global->shareGroup();
  auto gl = std::make_unique<QOpenGLFunctions_4_3_Core>();
  // The function table is loaded last, after the other conditions hold. On failure no executor or
  // targets are made, and the signal lets ModelViewportWidget switch to its text.
  if (!renderContext_ || !version43 || !sharing || !gl->initializeOpenGLFunctions()) {
    usableContext_ = false;
    if (controller_) controller_->updateRenderAvailability();
    emit contextUnusable();
    return;
  }
  // The executor and the targets are built on *gl_, so it is stored first, and releaseGl() resets
  // it last.
  gl_ = std::move(gl);
  executor_ = std::make_unique<GlFrameExecutor>(*gl_);
  targets_ = std::make_unique<RenderTargets>(*renderContext_, *gl_);
}

// The caller makes the context current first.
void ViewportGlView::releaseGl() {
  // Framebuffers and vertex arrays belong to this context: freed with it.
  targets_.reset();
  executor_.reset();
  // The list holds raw pointers to the helpers, so it is emptied before they are destroyed.
  layerHelperList_.clear();
  layerHelpers_.clear();
  gl_.reset();
}

void ViewportGlView::releaseTargets() {
  // Framebuffer 0 means there is nothing to free, which saves making the context current. The
  // targets_ object itself stays, and ensure() in paintGL() is called on it again for the next
  // frame.
  if (!targets_ || targets_->framebuffer() == 0) return;
  makeCurrent();
  targets_->release();
  doneCurrent();
}

// Undoes prepareFastFrames() when the view is hidden. The next paint that gets that far builds the
// helpers again.
void ViewportGlView::releaseFastFrames() {
  // Each helper's thread ends, freeing its context, textures and buffers.
  layerHelperList_.clear();
  layerHelpers_.clear();
  if (executor_ && executor_->choiceBytes() > 0) {
    makeCurrent();
    executor_->releaseChoices();
    doneCurrent();
  }
  if (ViewportRenderer* renderer = controller_ ? controller_->renderer() : nullptr)
    renderer->holdCornerTables(false);
  if (renderContext_ && renderContext_->softwareRasterizer()) SoftwareHeap::viewHidden();
}

// The span points into layerHelperList_, so it is valid until the next call or until the helpers
// are released. The list is rebuilt each time because helpers become ready one by one.
std::span<GlLayerHelper* const> ViewportGlView::readyLayerHelpers() {
  // One still making its context draws from a later frame on.
  layerHelperList_.clear();
  for (const auto& helper : layerHelpers_)
    if (helper->isReady()) layerHelperList_.push_back(helper.get());
  return layerHelperList_;
}

void ViewportGlView::prepareFastFrames(ViewportRenderer& renderer) {
  renderer.holdCornerTables(true);
  // Runs after each frame but creates helpers just while there are none, so one set lasts until
  // releaseFastFrames() or releaseGl().
  if (!layerHelpers_.empty() || !renderContext_) return;
  for (int i = 0; i < layerHelpersFor(*renderContext_); ++i)
    layerHelpers_.push_back(std::make_unique<GlLayerHelper>(renderContext_));
}

int64_t ViewportGlView::choiceBytes() const {
  int64_t bytes = executor_ ? executor_->choiceBytes() : 0;
  for (const auto& helper : layerHelpers_) bytes += helper->choiceBytes();
  return bytes;
}

int ViewportGlView::targetSamples() const { return targets_ ? targets_->samples() : 0; }

uint64_t ViewportGlView::targetBytes() const { return targets_ ? targets_->bytes() : 0; }

// Nothing to do: paintGL() sizes the targets through ensure(), and event() sends the new geometry
// to the controller.
void ViewportGlView::resizeGL(int, int) {}

void ViewportGlView::paintGL() {
  QOpenGLFunctions_4_3_Core* gl = gl_.get();
  if (gl) {
    // glClear obeys the colour mask and the scissor box, so both are reset before the whole view
    // is cleared.
    gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl->glDisable(GL_SCISSOR_TEST);
    gl->glClearColor(background_.r, background_.g, background_.b, 1.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT);
  }
  if (!controller_) return;
  // step() returns false when no further frames are needed. animating_ is read again afterwards
  // because the step may itself have ended the animation through the host; controller_ is checked
  // again below for a similar reason.
  if (animating_ && !controller_->step(clock_()) && animating_) stopAnimating();
  if (!controller_ || width() <= 0 || height() <= 0) return;
  ViewportRenderer* renderer = controller_->renderer();
  if (!renderer) return;
  const float pixelsPerPoint = static_cast<float>(devicePixelRatioF());
  std::optional<DrawRequest> request = controller_->drawRequest(pixelsPerPoint);
  if (!request) return;

  // Size in physical pixels, rounded to nearest: 333 units at a ratio of 1.5 are 499.5, so 500.
  const int w = static_cast<int>(std::lround(width() * devicePixelRatioF()));
  const int h = static_cast<int>(std::lround(height() * devicePixelRatioF()));
  if (gl && executor_ && targets_ && renderContext_ && w > 0 && h > 0 && targets_->ensure(w, h)) {
    gl->glBindFramebuffer(GL_FRAMEBUFFER, targets_->framebuffer());
    gl->glViewport(0, 0, w, h);
    std::span<GlLayerHelper* const> helpers;
    // Helpers take part just when the targets are single-sampled; otherwise the span stays empty
    // and this view's executor draws alone.
    if (targets_->samples() <= 1) {
      request->singleSampleWidth = w;
      request->singleSampleHeight = h;
      // A frame that draws a model without its corner tables (they are still
      // to come) draws every triangle, and a helper would add a heap of its
      // own to the view's.
      const bool throughTables =
          std::all_of(request->models.begin(), request->models.end(), [](const DrawModel& m) {
            // A model passes if it has no GPU data, if its corners don't come from tables, or if
            // its table is already there. One failing model keeps the helpers out of the whole
            // frame.
            return !m.gpu || m.gpu->corners != CornerIndices::inTables || m.corners;
          });
      if (throughTables) helpers = readyLayerHelpers();
      // One layer for this view plus one per ready helper: two helpers make 3.
      request->modelLayers = 1 + static_cast<int>(helpers.size());
    }
    const FramePlan plan = encodeFrame(*request);
    executor_->execute(plan, *renderContext_, helpers);
    // QOpenGLWidget draws into a framebuffer of its own, so the target has to be asked for and
    // isn't simply 0.
    targets_->resolveInto(defaultFramebufferObject());
    gl->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    // Puts back plain state, since Qt and the next paint use the same context and would inherit
    // what the executor left on.
    gl->glBindVertexArray(0);
    gl->glUseProgram(0);
    gl->glDisable(GL_BLEND);
    gl->glDisable(GL_DEPTH_TEST);
    gl->glDisable(GL_STENCIL_TEST);
    gl->glDisable(GL_POLYGON_OFFSET_FILL);
    gl->glDisable(GL_CLIP_DISTANCE0);
    ++framesEncoded_;
    if (renderContext_->softwareRasterizer()) SoftwareHeap::frameDrawn();
  }
  // What later frames draw faster with is made once this one is done (the
  // first after the view was shown draws without it), so that its threads
  // do not slow this frame down.
  prepareFastFrames(*renderer);
  // Set at the first paint that gets here with no upload pending; a later upload doesn't clear it
  // here.
  if (!isSceneShown_ && !renderer->isUploading()) isSceneShown_ = true;
  // Drawn last, so that the ring lies over the resolved scene.
  if (gl && hasFocus() && w > 0 && h > 0) drawFocusRing(*gl, w, h);
}

void ViewportGlView::drawFocusRing(QOpenGLFunctions_4_3_Core& gl, int w, int h) {
  // A ring in the highlight colour along the edges, cleared strip by strip
  // so that no drawing state changes.
  const int t = std::max(2, static_cast<int>(std::lround(2 * devicePixelRatioF())));
  const QColor c = palette().color(QPalette::Highlight);
  gl.glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
  gl.glEnable(GL_SCISSOR_TEST);
  gl.glClearColor(c.redF(), c.greenF(), c.blueF(), 1.0f);
  // GL counts y from the bottom and QRect from the top, but the four strips are symmetric, so no
  // flip is needed. The corners are cleared twice with the same colour.
  for (const QRect& strip : {QRect(0, 0, w, t), QRect(0, h - t, w, t), QRect(0, 0, t, h), QRect(w - t, 0, t, h)}) {
    gl.glScissor(strip.x(), strip.y(), strip.width(), strip.height());
    gl.glClear(GL_COLOR_BUFFER_BIT);
  }
  gl.glDisable(GL_SCISSOR_TEST);
}

// --- input -----------------------------------------------------------------------

bool ViewportGlView::event(QEvent* event) {
  if (event->type() == QEvent::NativeGesture) {
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    std::optional<ControllerCamera> cam = camera();
    if (gesture->gestureType() == Qt::ZoomNativeGesture) {
      input_.pinch(gesture->value(), gesture->position(), cam ? &*cam : nullptr);
      return true;
    }
    if (gesture->gestureType() == Qt::SmartZoomNativeGesture) {
      input_.smartZoom(cam ? &*cam : nullptr);
      return true;
    }
  }
  // The focus ring appears or goes with the focus, so the view repaints; the event still goes on
  // to the base class below.
  if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) update();
  if (event->type() == QEvent::Resize) {
    // The base class handles the resize first; then the controller gets the new size before the
    // redraw is asked for.
    const bool handled = QOpenGLWidget::event(event);
    sendGeometry();
    requestRedraw();
    return handled;
  }
  if (event->type() == QEvent::Hide) {
    // Nothing is drawn until the view is shown again, and then at once.
    const bool handled = QOpenGLWidget::event(event);
    // Runs after the base class has delivered hideEvent(), so the timer is already stopped when
    // the GPU memory is given back.
    releaseTargets();
    releaseFastFrames();
    return handled;
  }
  if (event->type() == QEvent::ScreenChangeInternal || event->type() == QEvent::Show ||
      event->type() == QEvent::ParentChange) {
    const bool handled = QOpenGLWidget::event(event);
    requestRedraw();
    return handled;
  }
  return QOpenGLWidget::event(event);
}

// Shared by single and double clicks. Other buttons leave the focus where it is, yet their press
// is still passed on.
void ViewportGlView::pressed(QMouseEvent* event, int clickCount) {
  const PointerButton button = buttonOf(event->button());
  if (button != PointerButton::other) setFocus(Qt::MouseFocusReason);
  std::optional<ControllerCamera> cam = camera();
  input_.press(button, event->position(), modifiersOf(event->modifiers()), clickCount,
               cam ? &*cam : nullptr);
}

void ViewportGlView::mousePressEvent(QMouseEvent* event) { pressed(event, 1); }

// Qt sends this event in place of the second press, so the click count is 2.
void ViewportGlView::mouseDoubleClickEvent(QMouseEvent* event) { pressed(event, 2); }

void ViewportGlView::mouseMoveEvent(QMouseEvent* event) {
  std::optional<ControllerCamera> cam = camera();
  input_.drag(event->position(), cam ? &*cam : nullptr);
}

void ViewportGlView::mouseReleaseEvent(QMouseEvent* event) {
  input_.release(buttonOf(event->button()), event->position());
}

void ViewportGlView::wheelEvent(QWheelEvent* event) {
  std::optional<ControllerCamera> cam = camera();
  ScrollInput scroll;
  scroll.location = event->position();
  scroll.modifiers = modifiersOf(event->modifiers());
  scroll.invertedFromDevice = event->inverted();
  // Pixel deltas or a scroll phase mark a device that scrolls smoothly, such as a touchpad; a
  // plain wheel has neither.
  scroll.precise = !event->pixelDelta().isNull() || event->phase() != Qt::NoScrollPhase;
  if (scroll.precise) {
    // Angle deltas come in eighths of a degree, so 120 becomes 15 degrees where no pixel delta is
    // given.
    const QPointF delta = event->pixelDelta().isNull() ? QPointF(event->angleDelta()) / 8.0
                                                       : QPointF(event->pixelDelta());
    scroll.dx = static_cast<float>(delta.x());
    scroll.dy = static_cast<float>(delta.y());
  } else {
    // A usual wheel notch is 120, so dy counts notches: 1 for a full one, 0.5 for 60. Sideways
    // movement isn't read on this path.
    scroll.dy = static_cast<float>(event->angleDelta().y() / 120.0);
  }
  input_.scroll(scroll, cam ? &*cam : nullptr);
  // Accepted even without a camera, so that a scroll over the view doesn't also move a parent.
  event->accept();
}

void ViewportGlView::keyPressEvent(QKeyEvent* event) {
  std::optional<ControllerCamera> cam = camera();
  const KeyInput key{specialOf(event->key()), charactersOf(*event),
                     event->modifiers().testFlag(Qt::ShiftModifier)};
  // A key the input handler doesn't use goes to the base class, so that a parent can still get it.
  if (!input_.key(key, cam ? &*cam : nullptr)) QOpenGLWidget::keyPressEvent(event);
}

// --- the configured widget -------------------------------------------------------

ModelViewportWidget::ModelViewportWidget(ModelViewport viewport, QWidget* parent)
    : QWidget(parent), viewport_(std::move(viewport)) {
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  view_ = new ViewportGlView(this);
  unavailable_ = new QLabel(QString::fromUtf8(viewportUnavailableText), this);
  unavailable_->setAlignment(Qt::AlignCenter);
  unavailable_->setWordWrap(true);
  stack_->addWidget(view_);
  stack_->addWidget(unavailable_);
  connect(view_, &ViewportGlView::contextUnusable, this, [this] { showUnavailable(); });
  if (!RenderContext::shared()) showUnavailable();
  configure();
}

ModelViewportWidget::~ModelViewportWidget() {
  // The child view is destroyed later, by the QWidget destructor, when viewport_ is already gone.
  // So the signals are cut and the view is detached here, while this object still holds the
  // controller.
  disconnect(versionConnection_);
  disconnect(availabilityConnection_);
  view_->dismantle();
}

void ModelViewportWidget::setViewport(ModelViewport viewport) {
  viewport_ = std::move(viewport);
  configure();
}

bool ModelViewportWidget::isShowingUnavailable() const {
  return stack_->currentWidget() == unavailable_;
}

void ModelViewportWidget::showUnavailable() {
  // Hides the GL view, whose hide handling then stops its timer and frees its targets and helpers.
  stack_->setCurrentWidget(unavailable_);
  if (viewport_.controller) viewport_.controller->updateRenderAvailability();
}

void ModelViewportWidget::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Left and right insets and the rtl flag depend on the direction, so they are worked out again.
  if (event->type() == QEvent::LayoutDirectionChange) configure();
}

void ModelViewportWidget::configure() {
  ViewportController* controller = viewport_.controller.get();
  if (!controller) return;
  // Whatever the controller publishes runs configure again.
  if (view_->controller() != controller) {
    disconnect(versionConnection_);
    disconnect(availabilityConnection_);
    versionConnection_ = connect(controller, &ViewportController::cameraVersionChanged, this,
                                 [this] { configure(); });
    availabilityConnection_ = connect(controller, &ViewportController::renderUnavailableChanged,
                                      this, [this] { configure(); });
  }

  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // Held until the end, so that what the steps below change isn't published halfway, when
  // configure() would start again with scene and geometry out of step.
  controller->setDeferPublishing(true);
  view_->attach(controller);
  view_->applyAccessibility(viewport_.labels);
  view_->input().onTap = viewport_.onTap;
  view_->input().allowsDoubleTapReset = viewport_.allowsDoubleTapReset;
  const ContentInsets& in = viewport_.contentInsets;
  // Leading and trailing become left and right: leading 10 and trailing 20 give left 10 and right
  // 20, swapped in a right-to-left layout.
  view_->setInsets(in.top, rtl ? in.trailing : in.leading, in.bottom,
                   rtl ? in.leading : in.trailing);
  view_->setBackground(viewport_.style.background);
  const double scale = devicePixelRatioF();
  RenderContent content;
  content.models = viewport_.models;
  content.style = viewport_.style;
  content.section = viewport_.section;
  content.measure = viewport_.measure;
  content.density = scale > 0 ? static_cast<float>(scale) : 2.0f;
  content.rtl = rtl;
  controller->setScene(std::move(content));
  // Comes after setInsets(), which just stores its values, so the controller gets the new insets
  // in the same batch.
  view_->sendGeometry();
  controller->setDeferPublishing(false);
}

}  // namespace quenlo::render
