#include "render/viewport/model_viewport.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QOpenGLFunctions_4_3_Core>
#include <QSurfaceFormat>
#include <QThread>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "render/gl/gl_debug.h"
#include "tests/render/gl_test_environment.h"
#include "render/gl/gl_layer_helper.h"
#include "render/gl/offscreen_renderer.h"
#include "render/gl/render_context.h"
#include "tests/render/render_fixtures.h"

// A window with a QOpenGLWidget leaks inside the session-bus library and the
// GL window system (reproduced by a bare QApplication showing an empty
// QOpenGLWidget), in frames the leak checker cannot name for suppression.
// This program's own objects are leak-checked by the unit tests of the same
// classes.
extern "C" int __lsan_is_turned_off() { return 1; }

namespace quenlo::render {
namespace {

using namespace quenlo::render::testing;

// A QApplication (widgets need one) with shared 4.3 core debug contexts.
class WidgetGlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    useSharedDebugContexts();
    static int argc = 1;
    static char name[] = "quenlo-viewport-test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    GpuService::setDebugMessageHandler(&GlErrors::record);
    ASSERT_NE(GpuService::shared(), nullptr);
    ASSERT_NE(RenderContext::shared(), nullptr);
  }
  void TearDown() override {
    GpuService::setDebugMessageHandler({});
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new WidgetGlEnvironment);

void QOPENGLF_APIENTRY recordWidgetMessage(GLenum source, GLenum type, GLuint id, GLenum severity,
                                           GLsizei length, const GLchar* message, const void*) {
  GlErrors::record(GlDebugMessage{source, type, id, severity,
                                  length >= 0 ? std::string(message, length) : std::string(message)});
}

// Processes events until `done` holds (or a generous bound passes; the
// test's own checks then fail).
bool waitUntil(const std::function<bool()>& done) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

const RGBA kBackground{0.2f, 0.4f, 0.6f, 1.0f};
const RGBA kOrange{1.0f, 0.5f, 0.0f, 1.0f};

class ModelViewportTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    window = std::make_unique<QWidget>();
    window->resize(240, 180);
    ModelViewport record;
    record.models = {SceneModel{cube, kOrange, {}, false}};
    record.style.background = kBackground;
    record.style.showGrid = false;
    record.style.showAxes = false;
    record.controller = controller;
    record.labels = ViewportLabels{"3D view",  "Rotate left", "Rotate right", "Rotate up",
                                   "Rotate down", "Zoom in",  "Zoom out",     "Reset view",
                                   [](const CameraSummary& s) {
                                     return "zoom " + std::to_string(s.zoomPercent);
                                   }};
    widget = new ModelViewportWidget(record, window.get());
    widget->setGeometry(0, 0, 240, 180);
    window->show();
    ASSERT_TRUE(waitUntil([&] { return widget->view()->contextsInitialized() > 0; }));
    enableDebugOutput();
  }
  void TearDown() override {
    RenderContext::setMultisamplingForTesting(std::nullopt);
    window.reset();
    GlTest::TearDown();
  }

  void enableDebugOutput() {
    ViewportGlView* view = widget->view();
    view->makeCurrent();
    QOpenGLFunctions_4_3_Core f;
    if (f.initializeOpenGLFunctions()) GlDebug::enableOutput(f, &recordWidgetMessage);
    view->doneCurrent();
  }
  // Waits for the upload and a frame drawn after it.
  bool waitForScene() {
    return waitUntil([&] {
      return controller->renderer() && !controller->renderer()->isUploading() &&
             widget->view()->isSceneShown();
    });
  }
  QColor pixel(int x, int y) {
    const QImage image = widget->view()->grabFramebuffer();
    return image.pixelColor(x, y);
  }

  std::shared_ptr<const mesh::Mesh> cube = boxMesh({-10, -10, 0}, {10, 10, 20});
  std::shared_ptr<ViewportController> controller = std::make_shared<ViewportController>();
  std::unique_ptr<QWidget> window;
  ModelViewportWidget* widget = nullptr;
};

TEST_F(ModelViewportTest, WindowShowsTheModelOverTheBackground) {
  ASSERT_TRUE(waitForScene());
  EXPECT_TRUE(ViewportController::isOpenGLAvailable());
  EXPECT_FALSE(widget->isShowingUnavailable());
  EXPECT_FALSE(controller->isRenderUnavailable());
  EXPECT_EQ(controller->geometry(), (ViewportGeometry{240, 180, 0, 0, 0, 0}));

  const QColor corner = pixel(2, 2);
  EXPECT_EQ(corner.red(), 51);
  EXPECT_EQ(corner.green(), 102);
  EXPECT_EQ(corner.blue(), 153);
  const std::optional<QPointF> centre = controller->project(cube->bounds.center());
  ASSERT_TRUE(centre);
  const QColor model = pixel(static_cast<int>(centre->x()), static_cast<int>(centre->y()));
  EXPECT_GT(model.red(), model.green() + 30) << model.name().toStdString();
  EXPECT_GT(model.green(), model.blue()) << model.name().toStdString();
  EXPECT_GT(widget->view()->framesEncoded(), 0);
}

// True when a pixel within two of (x, y) has another colour than (x, y).
bool nearAColourChange(const QImage& image, int x, int y) {
  const QRgb here = image.pixel(x, y);
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      const int nx = x + dx, ny = y + dy;
      if (nx >= 0 && ny >= 0 && nx < image.width() && ny < image.height() && image.pixel(nx, ny) != here)
        return true;
    }
  return false;
}

// The tests run on llvmpipe, where the context draws one sample: a hardware
// driver's four are forced on here, so that the on-screen road through a
// multisample target and its resolve is drawn too. Four samples change the
// pixels along the model's outline and nothing else.
TEST_F(ModelViewportTest, OneSampleOnTheSoftwareRasterizerFourOnlySmoothTheOutline) {
  ASSERT_TRUE(waitForScene());
  ASSERT_TRUE(RenderContext::shared()->softwareRasterizer());
  ASSERT_EQ(RenderContext::shared()->sampleCount(), 1);
  const QImage one = widget->view()->grabFramebuffer();
  RenderContext::setMultisamplingForTesting(true);
  ASSERT_EQ(RenderContext::shared()->sampleCount(), 4);
  const QImage four = widget->view()->grabFramebuffer();
  RenderContext::setMultisamplingForTesting(std::nullopt);
  ASSERT_EQ(one.size(), four.size());
  ASSERT_EQ(one.size(), QSize(240, 180));

  int changed = 0;
  for (int y = 0; y < one.height(); ++y)
    for (int x = 0; x < one.width(); ++x) {
      if (one.pixel(x, y) == four.pixel(x, y)) continue;
      ++changed;
      EXPECT_TRUE(nearAColourChange(one, x, y)) << "pixel " << x << ", " << y << " is inside a face";
    }
  EXPECT_GT(changed, 20);
  const std::optional<QPointF> centre = controller->project(cube->bounds.center());
  ASSERT_TRUE(centre);
  const QPoint c = centre->toPoint();
  EXPECT_EQ(one.pixel(c), four.pixel(c));
  EXPECT_EQ(one.pixel(2, 2), four.pixel(2, 2));
}

TEST_F(ModelViewportTest, UnusableContextShowsThePlainTextInstead) {
  ASSERT_TRUE(waitForScene());
  emit widget->view()->contextUnusable();
  EXPECT_TRUE(widget->isShowingUnavailable());
  QCoreApplication::processEvents();
  EXPECT_TRUE(controller->isRenderUnavailable());
  const auto* label = qobject_cast<QLabel*>(widget->findChild<QLabel*>());
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "3D view not available on this computer (OpenGL failed).");
}

TEST_F(ModelViewportTest, AnimationRunsToIdleAndStopsTheTimer) {
  ASSERT_TRUE(waitForScene());
  double now = 100;
  widget->view()->setClock([&] { return now; });
  controller->rotateBy(60, 10);
  controller->resetView(true);
  EXPECT_TRUE(widget->view()->isAnimating());
  ASSERT_TRUE(waitUntil([&] { return controller->animation() && controller->animation()->start; }));
  EXPECT_EQ(*controller->animation()->start, 100);

  now = 100.21;
  const float startYaw = controller->yawDegrees();
  ASSERT_TRUE(waitUntil([&] { return controller->yawDegrees() != startYaw; }));
  EXPECT_TRUE(widget->view()->isAnimating());

  now = 101;
  ASSERT_TRUE(waitUntil([&] { return !widget->view()->isAnimating(); }));
  EXPECT_FALSE(controller->animation());
  EXPECT_EQ(controller->yawDegrees(), 35);
  EXPECT_EQ(controller->pitchDegrees(), 26);
}

TEST_F(ModelViewportTest, ZeroSizeDrawsNothing) {
  ASSERT_TRUE(waitForScene());
  widget->resize(0, 180);
  QCoreApplication::processEvents();
  EXPECT_FALSE(controller->isViewportReady());
  const int frames = widget->view()->framesEncoded();
  widget->view()->update();
  (void)widget->view()->grabFramebuffer();
  QCoreApplication::processEvents();
  EXPECT_EQ(widget->view()->framesEncoded(), frames);
}

TEST_F(ModelViewportTest, KeepsDrawingInAnotherTopLevelWindow) {
  ASSERT_TRUE(waitForScene());
  const int frames = widget->view()->framesEncoded();
  QWidget other;
  other.resize(240, 180);
  widget->setParent(&other);
  widget->setGeometry(0, 0, 240, 180);
  widget->show();
  other.show();
  // Shared contexts may survive the move; a context made anew is set up
  // again. Either way the view keeps drawing in its new window.
  ASSERT_TRUE(waitUntil([&] {
    return widget->view()->hasUsableContext() && widget->view()->framesEncoded() > frames;
  })) << widget->view()->contextsInitialized() << " " << widget->view()->framesEncoded() << " "
      << frames << " " << widget->view()->isVisible();
  enableDebugOutput();
  const std::optional<QPointF> centre = controller->project(cube->bounds.center());
  ASSERT_TRUE(centre);
  const QColor model = pixel(static_cast<int>(centre->x()), static_cast<int>(centre->y()));
  EXPECT_GT(model.red(), model.blue() + 30) << model.name().toStdString();
  widget->setParent(window.get());  // back, so the fixture deletes it
}

TEST_F(ModelViewportTest, SnapshotMatchesAnOffscreenRenderOfTheSameRequest) {
  ASSERT_TRUE(waitForScene());
  controller->rotateBy(30, 10);
  std::optional<std::optional<QImage>> shot;
  controller->snapshot(96, false, false, [&](std::optional<QImage> image) { shot = image; });
  ASSERT_TRUE(waitUntil([&] { return shot.has_value(); }));
  ASSERT_TRUE(*shot);
  EXPECT_EQ((*shot)->size(), QSize(96, 72));

  const std::optional<SnapshotPlan> plan = controller->snapshotPlan(96, false, false);
  ASSERT_TRUE(plan);
  const std::optional<QImage> reference =
      OffscreenRenderer::renderAndWait(plan->request, plan->width, plan->height);
  ASSERT_TRUE(reference);
  EXPECT_EQ(**shot, *reference);
}

// Pixels of a transparent picture that the model covers only in part.
int blendedPixels(const QImage& image) {
  int blended = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const int alpha = qAlpha(image.pixel(x, y));
      if (alpha > 0 && alpha < 255) ++blended;
    }
  return blended;
}

// On the software rasterizer the suite runs on, the window's frames take one
// sample (each costs a fragment shaded on the CPU) while a saved image,
// which is kept and shared, takes four: its outline is anti-aliased, and
// taking it leaves the window's targets at one sample.
TEST_F(ModelViewportTest, SavedImagesTakeFourSamplesWhileTheWindowKeepsOne) {
  ASSERT_TRUE(waitForScene());
  ASSERT_TRUE(RenderContext::shared()->softwareRasterizer()) << "the tests run on Mesa llvmpipe";
  (void)widget->view()->grabFramebuffer();
  EXPECT_EQ(widget->view()->targetSamples(), 1);
  controller->rotateBy(30, 10);
  std::optional<std::optional<QImage>> shot;
  controller->snapshot(256, true, true, [&](std::optional<QImage> image) { shot = image; });
  ASSERT_TRUE(waitUntil([&] { return shot.has_value(); }));
  ASSERT_TRUE(*shot);
  EXPECT_EQ((*shot)->size(), QSize(256, 256));
  EXPECT_GT(blendedPixels(**shot), 150);

  const QImage frame = widget->view()->grabFramebuffer();
  EXPECT_EQ(widget->view()->targetSamples(), 1);
  // Forcing one sample changes nothing on screen.
  RenderContext::setMultisamplingForTesting(false);
  EXPECT_EQ(widget->view()->grabFramebuffer(), frame);
}

// A view that is not shown (a background tab) holds no render targets; shown
// again it draws the same frame as before.
TEST_F(ModelViewportTest, AHiddenViewFreesItsTargetsAndDrawsTheSameFrameWhenShownAgain) {
  ASSERT_TRUE(waitForScene());
  const QImage before = widget->view()->grabFramebuffer();
  for (const std::optional<bool> multisampling : {std::optional<bool>(), std::optional<bool>(true)}) {
    SCOPED_TRACE(multisampling ? "four samples" : "the context's choice");
    RenderContext::setMultisamplingForTesting(multisampling);
    const QImage shown = widget->view()->grabFramebuffer();
    const int samples = multisampling ? 4 : 1;
    EXPECT_EQ(widget->view()->targetSamples(), samples);
    // Colour and depth-stencil: 4 + 8 bytes a sample.
    EXPECT_EQ(widget->view()->targetBytes(), uint64_t{240} * 180 * samples * 12);

    widget->hide();
    QCoreApplication::processEvents();
    EXPECT_EQ(widget->view()->targetBytes(), 0u);
    EXPECT_EQ(widget->view()->targetSamples(), 0);

    const int frames = widget->view()->framesEncoded();
    widget->show();
    ASSERT_TRUE(waitUntil([&] { return widget->view()->framesEncoded() > frames; }));
    EXPECT_EQ(widget->view()->targetBytes(), uint64_t{240} * 180 * samples * 12);
    EXPECT_EQ(widget->view()->grabFramebuffer(), shown);
  }
  RenderContext::setMultisamplingForTesting(std::nullopt);
  EXPECT_EQ(widget->view()->grabFramebuffer(), before);

  // Hiding the window (as a minimised one is) frees them too.
  window->hide();
  QCoreApplication::processEvents();
  EXPECT_EQ(widget->view()->targetBytes(), 0u);
}

// What only the fast frames of a software rasterizer need goes with a view
// that is hidden (a background tab, a closed or minimised window): the
// executor's choices of triangles and their element buffers, the helper
// threads with their contexts and textures, and the corner tables of its
// meshes, which no other view holds. Shown again, the view draws the same
// frame at once (first through the plain soup) and makes them again.
TEST_F(ModelViewportTest, AHiddenViewLetsGoOfWhatItsFastFramesNeedAndMakesItAgainWhenShown) {
  const auto context = RenderContext::shared();
  ASSERT_TRUE(context->softwareRasterizer()) << "the tests run on Mesa llvmpipe";
  const auto torus = wavyTorus(120);  // 28,800 triangles, many smaller than a pixel here
  ModelViewport record = widget->viewport();
  record.models = {SceneModel{torus, kOrange, {}, false}};
  widget->setViewport(record);
  ASSERT_TRUE(waitForScene());
  ViewportRenderer& renderer = *controller->renderer();
  // A frame asks for the tables; the next one draws through them.
  (void)widget->view()->grabFramebuffer();
  ASSERT_TRUE(waitUntil([&] { return !renderer.isWaitingForCornerTables(); }));
  const int helpers = layerHelpersFor(*context);
  auto drawsFast = [&] {
    (void)widget->view()->grabFramebuffer();
    return renderer.cornerTableCount() == 1 && widget->view()->choiceBytes() > 0 &&
           widget->view()->layerHelperCount() == helpers;
  };
  ASSERT_TRUE(waitUntil(drawsFast));
  const QImage before = widget->view()->grabFramebuffer();
  const std::weak_ptr<const CornerTables> tables = renderer.drawModels().at(0).corners;
  ASSERT_FALSE(tables.expired());

  struct Case {
    const char* name;
    std::function<void()> hide, show;
  };
  const Case cases[] = {
      {"a tab behind another", [&] { widget->hide(); }, [&] { widget->show(); }},
      {"a closed window", [&] { window->hide(); }, [&] { window->show(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.hide();
    QCoreApplication::processEvents();
    EXPECT_EQ(widget->view()->choiceBytes(), 0);
    EXPECT_EQ(widget->view()->layerHelperCount(), 0);
    EXPECT_EQ(widget->view()->targetBytes(), 0u);
    EXPECT_EQ(renderer.cornerTableCount(), 0u);
    EXPECT_FALSE(renderer.holdsCornerTables());
    EXPECT_TRUE(tables.expired()) << "no view holds the tables any more";
    EXPECT_TRUE(renderer.isResident(torus.get())) << "the model's own GPU copy stays";

    const int frames = widget->view()->framesEncoded();
    c.show();
    ASSERT_TRUE(waitUntil([&] { return widget->view()->framesEncoded() > frames; }));
    EXPECT_EQ(widget->view()->grabFramebuffer(), before) << "the first frames, without the tables";
    ASSERT_TRUE(waitUntil(drawsFast));
    EXPECT_EQ(widget->view()->grabFramebuffer(), before) << "through the tables again";
  }
}

TEST_F(ModelViewportTest, AccessibleImageWithLabelValueActionsAndValueEvents) {
  ASSERT_TRUE(waitForScene());
  controller->resetView(false);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(widget->view());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::Graphic);
  EXPECT_EQ(a->text(QAccessible::Name), "3D view");
  EXPECT_EQ(a->text(QAccessible::Value), "zoom 100");
  ASSERT_NE(a->actionInterface(), nullptr);
  EXPECT_EQ(a->actionInterface()->actionNames(),
            (QStringList{"Rotate left", "Rotate right", "Rotate up", "Rotate down", "Zoom in",
                         "Zoom out", "Reset view"}));

  QStringList values;
  QObject::connect(widget->view(), &ViewportGlView::announced,
                   [&](const QString& text) { values << text; });
  a->actionInterface()->doAction("Zoom in");
  a->actionInterface()->doAction("Rotate left");
  EXPECT_EQ(values, (QStringList{"zoom 125", "zoom 125"}));
  EXPECT_EQ(controller->yawDegrees(), 50);
}

TEST_F(ModelViewportTest, QtEventsReachTheInputRules) {
  ASSERT_TRUE(waitForScene());
  ViewportGlView* view = widget->view();
  controller->resetView(false);

  QMouseEvent press(QEvent::MouseButtonPress, QPointF(100, 80), view->mapToGlobal(QPointF(100, 80)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view, &press);
  QMouseEvent move(QEvent::MouseMove, QPointF(110, 80), view->mapToGlobal(QPointF(110, 80)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(110, 80),
                      view->mapToGlobal(QPointF(110, 80)), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(view, &release);
  EXPECT_FLOAT_EQ(controller->yawDegrees(), 35 - 3.6f);

  const float distance = controller->distance();
  QWheelEvent wheel(QPointF(120, 90), view->mapToGlobal(QPointF(120, 90)), QPoint(),
                    QPoint(0, 240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(view, &wheel);
  EXPECT_NEAR(controller->distance(), distance / 1.21f, distance * 1e-5f);

  QKeyEvent plus(QEvent::KeyPress, Qt::Key_Plus, Qt::ShiftModifier, "+");
  QCoreApplication::sendEvent(view, &plus);
  EXPECT_NEAR(controller->distance(), distance / 1.21f / 1.25f, distance * 1e-5f);
  QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QCoreApplication::sendEvent(view, &other);
  EXPECT_FALSE(other.isAccepted());
}

}  // namespace
}  // namespace quenlo::render
