// The viewer window's toolbar, inspector column, measure and section bars
// and distance label, driven in a real window.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <dlfcn.h>
#include <link.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>

#include "app/app_delegate.h"
#include "app/main_menu.h"
#include "app/viewer/distance_label.h"
#include "app/viewer/document_controller.h"
#include "app/viewer/inspector_view.h"
#include "app/viewer/measure_bar.h"
#include "app/viewer/model_document.h"
#include "app/viewer/section_bar.h"
#include "app/viewer/viewer_toolbar.h"
#include "app/viewer/viewer_view.h"
#include "app/viewer/viewer_window.h"
#include "render/gl/gpu_service.h"
#include "render/gl/opengl_setup.h"
#include "render/gl/render_context.h"
#include "tests/app/fake_platform_services.h"
#include "tests/app/viewer_test_support.h"
#include "tests/render/widget_gl_application.h"

// The leak checker's runtime finds this function by its unmangled name, hence the C linkage. Leaks
// whose stack passes through libdbus are left out of its report, so they do not fail the run.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quenlo::app {
namespace {

using testing::FakePlatform;
using testing::Gate;
using testing::loadedModelOf;
using testing::meshOf;
using testing::runEventsUntil;
using testing::square;
using Item = ViewerToolbar::Item;
using Row = InspectorView::Row;

// GoogleTest owns this and sets it up before the first test. The tests create real widgets with an
// OpenGL view, which need an application object to exist first.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new render::testing::WidgetGlApplication("quenlo-tools-ui-test"));

const char* const cubeStl = QUENLO_SOURCE_DIR "/samples/calibration_cube.stl";

// The six faces of an axis-aligned box, two triangles each; `skipXMax`
// leaves the x = max wall out (a hole).
std::vector<float> boxTriangles(mesh::Vec3 lo, mesh::Vec3 hi, bool skipXMax = false) {
  std::vector<float> p;
  // Each face becomes the triangles a-b-c and a-c-d, and the corner orders below make every normal
  // point outwards. The bottom's (x0, y0), (x0, y1), (x1, y1) turns clockwise seen from above, so
  // it faces down. Swapping two corners would flip a face and leave the normals inconsistent.
  auto quad = [&p](mesh::Vec3 a, mesh::Vec3 b, mesh::Vec3 c, mesh::Vec3 d) {
    for (mesh::Vec3 v : {a, b, c, a, c, d}) p.insert(p.end(), {v.x, v.y, v.z});
  };
  const float x0 = lo.x, y0 = lo.y, z0 = lo.z, x1 = hi.x, y1 = hi.y, z1 = hi.z;
  quad({x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0});  // bottom
  quad({x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1});  // top
  quad({x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1});  // y min
  quad({x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0});  // y max
  quad({x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0});  // x min
  if (!skipXMax) quad({x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1});
  return p;
}

ViewerServices servicesGiving(std::shared_ptr<const mesh::LoadedModel> loaded,
                              std::shared_ptr<Gate> gate = nullptr) {
  ViewerServices s;
  // A closed gate holds the load open until the test opens it. A null `loaded` turns into an
  // exception, which is how a test asks for a failed load.
  s.loader = [loaded, gate](const std::filesystem::path&, const mesh::LoadOptions&,
                            const std::function<void(double)>&,
                            const std::function<bool()>&) -> std::shared_ptr<const mesh::LoadedModel> {
    if (gate) gate->wait();
    if (!loaded) throw std::runtime_error("unreadable");
    return loaded;
  };
  return s;
}

// Runs the application's delegate with real windows. start() must come before open(), which goes
// through the delegate; the accessors then reach the window, view and model through document_, so
// they are usable from open() until TearDown().
class ViewerToolsTest : public ::testing::Test {
 protected:
  // Takes things down from the outside in: the windows close while the delegate that tracks them
  // still exists, and the delegate goes once its list is empty. A test that did not call start()
  // has nothing to close.
  void TearDown() override {
    if (!delegate_) return;
    for (const QPointer<ViewerWindow>& w : delegate_->documents().windows())
      if (w) w->close();
    runEventsUntil([&] { return delegate_->documents().windows().isEmpty(); });
    // Objects given to deleteLater() are not destroyed by plain processEvents() calls, so they are
    // flushed here, before the delegate goes away.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delegate_.reset();
  }

  AppDelegate& start(ViewerServices services = {}) {
    delegate_ = std::make_unique<AppDelegate>(fixture_.settings(), fixture_.settings().store(),
                                              std::move(services));
    return *delegate_;
  }
  ViewerWindow* window() { return delegate_->documents().windowOf(document_); }
  ViewerView* view() { return window()->viewOf(document_); }
  ViewerModel& model() { return document_->model(); }
  QAction* tool(Item item) { return window()->toolbar()->action(item); }

  // Opens `path` in a shown, active window; waits until it is ready when
  // asked (with its viewport drawing the scene).
  void open(const QString& path, bool waitReady = true) {
    document_ = delegate_->documents().openModelFile(path);
    ASSERT_TRUE(document_);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window(), testing::windowWaitMs));
    // Typing and the Escape key depend on focus, which needs an active window and not just a
    // visible one.
    window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window(), testing::windowWaitMs));
    // Tests of the loading, failed and empty states stop here. The others wait until the scene is
    // drawn, because projecting points and clicking on them depend on a framed model.
    if (!waitReady) return;
    ASSERT_TRUE(runEventsUntil([&] {
      return model().isReady() && view()->viewport() && view()->viewport()->view()->isSceneShown();
    }));
  }
  void openCube() {
    const QString path = folder_.file(QStringLiteral("cube.stl"));
    // QFile::copy() refuses to overwrite, so an earlier copy has to go first.
    QFile::remove(path);
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(cubeStl), path));
    open(path);
  }
  QString modelFile(const char* name) {
    const QString path = folder_.file(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The contents are filler: the tests that use this file take their loader from
    // servicesGiving(), which ignores the path and gives the mesh the test supplied.
    file.write("solid x\nendsolid x\n");
    return path;
  }

  // A click at a view point of the viewport, with its fractions kept.
  void click(QPointF at, bool twice = false) {
    QWidget* gl = view()->viewport()->view();
    const QPointF global = gl->mapToGlobal(at);
    // With `twice` the double-click event takes the place of the press, without the ordinary click
    // that precedes it with a real mouse. sendEvent() delivers at once, so a test can check the
    // result on the next line.
    QMouseEvent press(twice ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, at, at, global,
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(gl, &press);
    QApplication::sendEvent(gl, &release);
  }
  void drag(QPointF from, QPointF to) {
    QWidget* gl = view()->viewport()->view();
    QMouseEvent press(QEvent::MouseButtonPress, from, from, gl->mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(gl, &press);
    // Ten even steps with the button held: from (100, 100) to (180, 130) the first is at (108,
    // 103).
    for (int i = 1; i <= 10; ++i) {
      const QPointF at = from + (to - from) * (i / 10.0);
      QMouseEvent move(QEvent::MouseMove, at, at, gl->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                       Qt::NoModifier);
      QApplication::sendEvent(gl, &move);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, to, to, gl->mapToGlobal(to), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(gl, &release);
  }
  QPointF projected(mesh::Vec3 p) {
    // A point that cannot be projected fails the test and yields (0, 0), so the caller can go on
    // without reading an empty optional.
    const std::optional<QPointF> at = model().controller()->project(p);
    EXPECT_TRUE(at);
    return at.value_or(QPointF());
  }
  // The label's centre in the viewport's coordinates.
  QPointF labelCentre() {
    const QRectF g = view()->distanceLabel()->geometry();
    // Halving as doubles keeps the exact centre, where QRect::center() would round to whole
    // pixels.
    return {g.x() + g.width() / 2.0, g.y() + g.height() / 2.0};
  }
  void expectLabelAbove(QPointF midpoint) {
    ASSERT_TRUE(view()->distanceLabel()->isVisible());
    // `midpoint` is in the GL view's coordinates and the label's geometry in the viewport's, so
    // the view's origin is added first. With the origin at (0, 0) and a midpoint of (200, 150) the
    // label's centre is expected at (200, 132), give or take a pixel.
    const QPointF viewOrigin = view()->viewport()->view()->mapTo(view()->viewport(), QPoint(0, 0));
    EXPECT_NEAR(labelCentre().x(), midpoint.x() + viewOrigin.x(), 1.0);
    EXPECT_NEAR(labelCentre().y(), midpoint.y() + viewOrigin.y() - 18, 1.0);
  }

  testing::SettingsFixture fixture_;
  FakePlatform platform_;
  testing::TemporaryFolder folder_;
  std::unique_ptr<AppDelegate> delegate_;
  // Set by open() and not owned by the fixture; it must not be used after its window has closed.
  ModelDocument* document_ = nullptr;
};

TEST_F(ViewerToolsTest, ToolbarWhileLoadingAndTheColumnInEveryState) {
  auto gate = std::make_shared<Gate>();
  start(servicesGiving(loadedModelOf(meshOf(boxTriangles({0, 0, 0}, {20, 20, 20}))), gate));
  // The closed gate keeps the loader waiting, so the loading state lasts as long as the checks
  // below need it; waiting for a ready model here would time out.
  open(modelFile("slow.stl"), false);
  for (Item i : {Item::solid, Item::wireframe, Item::xray, Item::measure, Item::section,
                 Item::resetView, Item::exportModel})
    EXPECT_FALSE(tool(i)->isEnabled());
  EXPECT_TRUE(tool(Item::inspector)->isEnabled());
  InspectorView* inspector = view()->inspector();
  EXPECT_TRUE(inspector->isVisible());
  EXPECT_TRUE(inspector->isShowingPlaceholder());
  EXPECT_EQ(view()->splitter()->sizes().value(1), InspectorView::idealWidth);
  tool(Item::inspector)->trigger();
  EXPECT_FALSE(model().showInspector());
  EXPECT_FALSE(inspector->isVisible());
  tool(Item::inspector)->trigger();
  EXPECT_TRUE(inspector->isVisible());

  gate->open();
  ASSERT_TRUE(runEventsUntil([&] { return model().isReady(); }));
  for (Item i : {Item::solid, Item::wireframe, Item::xray, Item::measure, Item::section,
                 Item::resetView, Item::exportModel, Item::inspector})
    EXPECT_TRUE(tool(i)->isEnabled());
  EXPECT_FALSE(inspector->isShowingPlaceholder());
  EXPECT_TRUE(tool(Item::solid)->isChecked());
  tool(Item::xray)->trigger();
  EXPECT_EQ(model().viewMode(), render::ViewMode::xray);
  EXPECT_FALSE(tool(Item::solid)->isChecked());
  tool(Item::exportModel)->trigger();
  EXPECT_TRUE(document_->actions().showExport());

  // Dragging the handle to the right edge collapses the column and turns
  // the flag off; the toolbar opens it again at its width.
  QSplitterHandle* handle = view()->splitter()->handle(1);
  const QPoint from = handle->rect().center();
  // The column is at most maximumWidth wide, so a move of that plus 50 ends beyond its right edge
  // whatever its present width.
  const QPoint to = from + QPoint(InspectorView::maximumWidth + 50, 0);
  QMouseEvent press(QEvent::MouseButtonPress, from, handle->mapToGlobal(from), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent move(QEvent::MouseMove, to, handle->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, to, handle->mapToGlobal(to), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(handle, &press);
  QApplication::sendEvent(handle, &move);
  QApplication::sendEvent(handle, &release);
  EXPECT_FALSE(model().showInspector());
  tool(Item::inspector)->trigger();
  EXPECT_TRUE(inspector->isVisible());
  EXPECT_GE(inspector->width(), InspectorView::minimumWidth);

  // Every button names itself.
  for (QToolButton* button : window()->toolbar()->findChildren<QToolButton*>()) {
    // A toolbar can also hold hidden buttons of Qt's own, such as the one for overflowing items;
    // they are passed over.
    if (!button->isVisible()) continue;
    EXPECT_FALSE(button->accessibleName().isEmpty());
  }
}

TEST_F(ViewerToolsTest, InspectorRowsEditsAndCopy) {
  start();
  openCube();
  InspectorView* inspector = view()->inspector();
  EXPECT_EQ(inspector->rowText(Row::width), "20.00 mm");
  EXPECT_EQ(inspector->rowText(Row::format), "STL (binary)");
  EXPECT_EQ(inspector->rowText(Row::triangles), "12");
  EXPECT_EQ(inspector->rowText(Row::watertight), "Yes");
  EXPECT_EQ(inspector->rowText(Row::normalsConsistent), "Yes");
  EXPECT_FALSE(inspector->isRowShown(Row::objects));
  EXPECT_TRUE(inspector->fileUnitPicker()->isVisible());
  EXPECT_EQ(inspector->fileUnitPicker()->toolTip(), InspectorModel::fileUnitsHelp);

  // Inches from the picker: every size times 25.4.
  inspector->fileUnitPicker()->setCurrentIndex(3);
  // setCurrentIndex() does not emit activated(), which Qt keeps for choices made by the user, so
  // the test emits it itself.
  emit inspector->fileUnitPicker()->activated(3);
  EXPECT_EQ(model().fileUnit(), mesh::LengthUnit::inch);
  // The 20 units of the file, read as inches, are 20 × 25.4 = 508 mm.
  EXPECT_EQ(inspector->rowText(Row::width), "508.0 mm");
  inspector->fileUnitPicker()->setCurrentIndex(0);
  emit inspector->fileUnitPicker()->activated(0);

  // "Show in" inches: the column, the subtitle and the open bar at once.
  tool(Item::measure)->trigger();
  QTest::mouseClick(inspector->unitButton(core::DisplayUnit::inch), Qt::LeftButton);
  EXPECT_EQ(fixture_.settings().displayUnit(), core::DisplayUnit::inch);
  // The file is back in millimetres here, and 20 / 25.4 is 0.787.
  EXPECT_EQ(inspector->rowText(Row::height), "0.787 in");
  EXPECT_EQ(window()->subtitle(), "0.787 × 0.787 × 0.787 in");
  QTest::mouseClick(inspector->unitButton(core::DisplayUnit::millimeter), Qt::LeftButton);
  EXPECT_EQ(inspector->rowText(Row::height), "20.00 mm");
  tool(Item::measure)->trigger();

  // Price 0 hides the cost; typing a price shows it at once.
  core::FilamentSettings f = fixture_.settings().filament();
  f.pricePerKg = 0;
  fixture_.settings().setFilament(f);
  EXPECT_FALSE(inspector->isRowShown(Row::cost));
  inspector->priceField()->setFocus();
  // With everything selected, the typed digits replace the old price instead of being added to it.
  inspector->priceField()->selectAll();
  QTest::keyClicks(inspector->priceField(), QStringLiteral("25"));
  EXPECT_EQ(fixture_.settings().filament().pricePerKg, 25);
  EXPECT_TRUE(inspector->isRowShown(Row::cost));
  // The new price is stored without Enter or a change of focus, and the text stays as typed:
  // reformatting it now would disturb someone who is still typing.
  EXPECT_EQ(inspector->priceField()->text(), "25");

  // The infill slider at 35 %: the label and the stored JSON at once.
  inspector->infillSlider()->setValue(7);
  // The slider counts in steps of 5 percent, so 7 means 35.
  EXPECT_EQ(fixture_.settings().filament().infillPercent, 35);
  // Reads the raw value back from the store instead of asking the settings object, which proves
  // that the change was written.
  const QByteArray stored = fixture_.settings().store().value(kFilamentSettingsKey).toByteArray();
  EXPECT_EQ(core::FilamentSettings::fromJson(stored).infillPercent, 35);
  EXPECT_TRUE(inspector->findChildren<QLabel*>().size() > 0);
  bool labelFound = false;
  for (QLabel* l : inspector->findChildren<QLabel*>()) labelFound |= l->text() == "35%";
  EXPECT_TRUE(labelFound);

  // Copy Print Report.
  QTest::mouseClick(inspector->copyButton(), Qt::LeftButton);
  EXPECT_EQ(platform_.clipboard.text,
            model().printReport()->reportText(fixture_.settings().displayUnit(), QLocale()));

  // "Filament Defaults…" follows the settings command.
  QAction* settings = delegate_->menu().action(Command::settings);
  // Nothing is assumed about the command's state before a settings window is registered, just that
  // the button mirrors it.
  EXPECT_EQ(inspector->defaultsButton()->isEnabled(), settings->isEnabled());
  int shown = 0;
  // The factory counts its calls, so the click further down can be shown to have built exactly one
  // window.
  delegate_->registerSettingsWindow([&shown] {
    ++shown;
    return new QWidget;
  });
  delegate_->menu().setWindowCommandAvailable(Command::settings, true);
  EXPECT_TRUE(inspector->defaultsButton()->isEnabled());
  QTest::mouseClick(inspector->defaultsButton(), Qt::LeftButton);
  EXPECT_EQ(shown, 1);
}

// The loader throws a plain runtime_error and not a MeshLoadError, so this also covers errors
// without a class of their own.
TEST_F(ViewerToolsTest, NoModelAfterAFailedLoad) {
  start(servicesGiving(nullptr));
  open(modelFile("bad.stl"), false);
  ASSERT_TRUE(runEventsUntil([&] { return model().content().kind == ViewerContent::Kind::failed; }));
  EXPECT_TRUE(view()->inspector()->isShowingPlaceholder());
  EXPECT_TRUE(tool(Item::inspector)->isEnabled());
  EXPECT_FALSE(tool(Item::measure)->isEnabled());
}

TEST_F(ViewerToolsTest, MeasuringCubeCornersInTheRealWindow) {
  start();
  openCube();
  ASSERT_TRUE(window()->toolbar()->isVisible());
  ASSERT_TRUE(view()->inspector()->isVisible());
  const render::ModelViewport before = view()->viewport()->viewport();
  EXPECT_EQ(before.contentInsets.bottom, 8);
  // The placed cube spans -10 to 10 in x and y and 0 to 20 in z, so this is its centre.
  const QPointF centreBefore = projected({0, 0, 10});

  tool(Item::measure)->trigger();
  EXPECT_TRUE(tool(Item::measure)->isChecked());
  MeasureBar* bar = view()->measureBar();
  ASSERT_TRUE(runEventsUntil([&] { return model().picker() && bar->isVisible(); }));
  // The inset grows from 8 to 92 while the bar is open, which reserves room for it below the
  // model.
  EXPECT_EQ(view()->viewport()->viewport().contentInsets.bottom, 92);
  EXPECT_FALSE(view()->viewport()->viewport().allowsDoubleTapReset);
  // The framing keeps the model clear of the bar: it moves up.
  ASSERT_TRUE(runEventsUntil([&] { return projected({0, 0, 10}).y() < centreBefore.y() - 5; }));
  // The bar: 12 px from the stage's edges, at most 680 wide, centred.
  const QRect stage = view()->stage()->rect();
  EXPECT_EQ(bar->geometry().bottom(), stage.bottom() - 12);
  // Two margins of 12 make 24: a stage 600 wide gives a bar of 576, and one 900 wide stops at the
  // limit of 680.
  EXPECT_EQ(bar->width(), std::min(680, stage.width() - 24));
  EXPECT_EQ(bar->geometry().center().x(), stage.center().x());
  EXPECT_EQ(bar->statusText(), "Click two points on the model.");
  EXPECT_FALSE(bar->clearButton()->isVisible());

  // Two corners of the top face's front edge, a hair inside the face.
  const mesh::Bounds box = model().loaded()->mesh->bounds.translated(model().offset());
  // A ray at an exact corner could miss through rounding, so both points are moved 0.001 inside
  // the face. The distance becomes 20 - 0.002 = 19.998, which still reads as 20.00.
  const mesh::Vec3 a{box.min.x + 0.001f, box.min.y + 0.001f, box.max.z};
  const mesh::Vec3 b{box.max.x - 0.001f, box.min.y + 0.001f, box.max.z};
  click(projected(a));
  EXPECT_EQ(bar->statusText(), "Click the second point.");
  EXPECT_TRUE(bar->clearButton()->isVisible());
  click(projected(b));
  EXPECT_EQ(bar->distanceText(), "20.00 mm");
  EXPECT_EQ(bar->axesText(), "X 20.00 mm  Y 0.00 mm  Z 0.00 mm");
  EXPECT_EQ(view()->distanceLabel()->text(), "20.00 mm");
  // Taken from the picked points, which can differ slightly from a and b because a click goes
  // through the projection and back.
  const mesh::Vec3 mid = (model().measurePoints()[0] + model().measurePoints()[1]) * 0.5f;
  expectLabelAbove(projected(mid));

  // "Show in" inches changes the open bar and the label at once.
  QTest::mouseClick(view()->inspector()->unitButton(core::DisplayUnit::inch), Qt::LeftButton);
  EXPECT_EQ(bar->distanceText(), "0.787 in");
  EXPECT_EQ(bar->axesText(), "X 0.787 in  Y 0.000 in  Z 0.000 in");
  EXPECT_EQ(view()->distanceLabel()->text(), "0.787 in");
  QTest::mouseClick(view()->inspector()->unitButton(core::DisplayUnit::millimeter), Qt::LeftButton);

  // It follows an orbit.
  const QPointF midBefore = projected(mid);
  drag(QPointF(100, 100), QPointF(180, 130));
  // Makes sure the drag really moved the midpoint by more than 5 pixels; otherwise a label that
  // stayed where it was would pass the next check.
  ASSERT_GT(std::hypot(projected(mid).x() - midBefore.x(), projected(mid).y() - midBefore.y()), 5);
  expectLabelAbove(projected(mid));

  // A double click does not reset the view while measuring: no move to the
  // home view starts (a reset starts it within the click).
  const float yaw = model().controller()->yawDegrees();
  // A point near the corner of the view, off the model, so the click cannot add a measuring point.
  click(QPointF(5, 5), true);
  EXPECT_FALSE(model().controller()->animation());
  EXPECT_EQ(model().controller()->yawDegrees(), yaw);

  // A miss keeps both points and the distance.
  click(QPointF(5, 5));
  EXPECT_TRUE(model().measureMissed());
  EXPECT_EQ(model().measurePoints().size(), 2u);
  EXPECT_EQ(bar->distanceText(), "20.00 mm");
  // A third hit starts again; a miss then shows its hint.
  click(projected(a));
  EXPECT_EQ(bar->statusText(), "Click the second point.");
  EXPECT_FALSE(view()->distanceLabel()->isVisible());
  click(QPointF(5, 5));
  // The hint can show because a second point is still wanted. With both points set, the same miss
  // left the distance on show.
  EXPECT_EQ(bar->statusText(), "Click on the model surface.");

  // Clear, then Escape ends the tool.
  QTest::mouseClick(bar->clearButton(), Qt::LeftButton);
  EXPECT_TRUE(model().measurePoints().empty());
  // Clearing removes the points but stays in the tool, ready for the next click.
  EXPECT_EQ(model().tool(), ViewerTool::measure);
  QTest::keyClick(window(), Qt::Key_Escape);
  EXPECT_EQ(model().tool(), ViewerTool::none);
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(view()->viewport()->viewport().contentInsets.bottom, 8);
}

TEST_F(ViewerToolsTest, AFileInInchesMeasuresInMillimetres) {
  start(servicesGiving(loadedModelOf(meshOf(square(0, 0, 2, 0)), mesh::LengthUnit::inch)));
  open(modelFile("inches.3mf"));
  tool(Item::measure)->trigger();
  // Clicks are tested against the picker, so they have to wait until it is built.
  ASSERT_TRUE(runEventsUntil([&] { return model().picker() != nullptr; }));
  // The two points are one unit apart, and the model states inches, so 25.4 mm is expected.
  click(projected({-0.5f, 0, 0}));
  click(projected({0.5f, 0, 0}));
  ASSERT_EQ(model().measurePoints().size(), 2u);
  // Only the first four characters are compared: the way from pixel to ray and back leaves a small
  // error in the last digits.
  EXPECT_EQ(view()->measureBar()->distanceText().left(4), "25.4");
  EXPECT_EQ(view()->distanceLabel()->text(), view()->measureBar()->distanceText());
  const std::optional<Measurement> m = model().measurement();
  EXPECT_NEAR(m->distance, 25.4, 0.05);
  EXPECT_EQ(view()->inspector()->rowText(Row::fileUnits), "Inches");
}

TEST_F(ViewerToolsTest, PreparingSpinnerAndTheMemoryText) {
  auto gate = std::make_shared<Gate>();
  // Set by the test and read by the picker build on another thread. The shared pointer keeps it
  // alive for as long as the service holds its copy.
  auto fail = std::make_shared<std::atomic<bool>>(false);
  ViewerServices services = servicesGiving(loadedModelOf(meshOf(boxTriangles({0, 0, 0}, {20, 20, 20}))));
  services.buildPicker = [gate, fail](std::shared_ptr<const mesh::Mesh> mesh, mesh::Vec3 offset,
                                      const std::function<bool()>& cancelled) {
    // The flag is read after the gate, so the test may set it at any time before opening.
    gate->wait();
    if (*fail) throw std::bad_alloc();
    return std::make_shared<const mesh::MeshPicker>(std::move(mesh), offset, cancelled);
  };
  start(services);
  open(modelFile("box.stl"));
  *fail = true;
  tool(Item::measure)->trigger();
  MeasureBar* bar = view()->measureBar();
  // The closed gate holds the build, so this state cannot have passed before it is checked.
  EXPECT_EQ(bar->statusText(), "Preparing…");
  EXPECT_TRUE(bar->isSpinnerShown());
  EXPECT_FALSE(bar->clearButton()->isVisible());
  gate->open();
  ASSERT_TRUE(runEventsUntil([&] { return model().pickerFailed(); }));
  EXPECT_EQ(bar->statusText(), "Measuring isn't available for this model (not enough memory).");
  EXPECT_FALSE(bar->isSpinnerShown());
}

TEST_F(ViewerToolsTest, SectionBarOnClosedAndOpenBoxes) {
  start();
  openCube();
  tool(Item::section)->trigger();
  SectionBar* bar = view()->sectionBar();
  ASSERT_TRUE(runEventsUntil([&] { return bar->isResultShown(); }));
  // The slider runs from 0 to 1000 for fractions from 0 to 1; 500 is the middle, 10 mm up the 20
  // mm cube.
  EXPECT_EQ(bar->slider()->value(), 500);
  EXPECT_EQ(bar->positionText(), "10.00 mm");
  // 20 mm × 20 mm is 400 mm², which is 4 cm².
  EXPECT_EQ(bar->resultTexts(), (QStringList{"X 20.00 mm", "Y 20.00 mm", "Area 4.00 cm²"}));
  EXPECT_FALSE(bar->isOpenOutlineWarningShown());
  EXPECT_LE(bar->width(), 720);

  // Flipping changes pixels, not the figures.
  const QImage before = view()->viewport()->view()->grabFramebuffer();
  QTest::mouseClick(bar->flipButton(), Qt::LeftButton);
  EXPECT_TRUE(model().sectionFlipped());
  const QImage after = view()->viewport()->view()->grabFramebuffer();
  EXPECT_NE(before, after);
  EXPECT_EQ(bar->resultTexts(), (QStringList{"X 20.00 mm", "Y 20.00 mm", "Area 4.00 cm²"}));

  bar->slider()->setValue(0);
  EXPECT_EQ(model().sectionFraction(), 0.0);
  EXPECT_EQ(bar->positionText(), "0.00 mm");
  bar->slider()->setValue(1000);
  EXPECT_EQ(bar->positionText(), "20.00 mm");
  QTest::mouseClick(bar->axisButton(0), Qt::LeftButton);
  EXPECT_EQ(model().sectionAxis(), mesh::ModelAxis::x);
  QTest::keyClick(window(), Qt::Key_Escape);
  EXPECT_EQ(model().tool(), ViewerTool::none);
  EXPECT_FALSE(model().sectionResult());
}

TEST_F(ViewerToolsTest, OpenMeshWarnsAndAGapDoesNotCut) {
  // A box without its x = max wall, and above it a floating square.
  std::vector<float> p = boxTriangles({0, 0, 0}, {20, 20, 10}, true);
  // Half a side of 10 around (10, 10) covers the box's footprint at z = 30. The bounds therefore
  // run from 0 to 30, with nothing between 10 and 30.
  const std::vector<float> lid = square(10, 10, 10, 30);
  p.insert(p.end(), lid.begin(), lid.end());
  start(servicesGiving(loadedModelOf(meshOf(p))));
  open(modelFile("open.stl"));
  tool(Item::section)->trigger();
  SectionBar* bar = view()->sectionBar();
  bar->slider()->setValue(150);  // z = 4.5
  // Choosing the tool already asked for a cut at the middle, so a shown result alone could be that
  // one. The fraction and the idle slicer tie it to the slider's 150 / 1000 × 30 = 4.5.
  ASSERT_TRUE(runEventsUntil([&] {
    return bar->isResultShown() && !model().isSliceRunning() && model().sectionFraction() == 0.15;
  }));
  // At this height the plane passes through three walls, and the missing fourth leaves the outline
  // open.
  ASSERT_TRUE(runEventsUntil([&] { return bar->isOpenOutlineWarningShown(); }));
  bar->slider()->setValue(700);  // z = 21, between the box and the square
  ASSERT_TRUE(runEventsUntil([&] { return !bar->noCutText().isEmpty(); }));
  EXPECT_EQ(bar->noCutText(), "The plane does not cut the model here.");
}

TEST_F(ViewerToolsTest, NoPlanePositionShowsADash) {
  start(servicesGiving(loadedModelOf(meshOf({}))));
  // A mesh without triangles loads, but has no scene to wait for, so the test waits for the ready
  // state alone.
  open(modelFile("empty.stl"), false);
  ASSERT_TRUE(runEventsUntil([&] { return model().isReady(); }));
  tool(Item::section)->trigger();
  EXPECT_TRUE(view()->sectionBar()->isVisible());
  // U+2013, an en dash, shows in place of a number, because empty bounds give the plane no
  // position.
  EXPECT_EQ(view()->sectionBar()->positionText(), QString(QChar(0x2013)));
  EXPECT_FALSE(view()->sectionBar()->isResultShown());
}

}  // namespace
}  // namespace quenlo::app
