// The inspector in a real viewer window:
// - every label of the column (row titles, values, the notes, the
//   simplified note, the warnings) shows its whole text at every width the
//   window and the splitter allow, with one tab or many, in DejaVu and Noto
//   fonts of two sizes;
// - a file read only in part says so in the status bar beside the size, at
//   the window's first size, and the line (by click or by keys) opens the
//   column scrolled to the warnings of what was left out; a file read whole
//   shows no such line;
// - a control that gets the keyboard from outside the column (Shift+Tab
//   from the 3D view, the window coming back as Settings closes) is
//   scrolled into view.
#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/auxiliary_windows.h"
#include "app/viewer/document_controller.h"
#include "app/viewer/inspector_model.h"
#include "app/viewer/inspector_view.h"
#include "app/viewer/model_document.h"
#include "app/viewer/viewer_view.h"
#include "app/viewer/viewer_window.h"
#include "app/windows/settings_window.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/write/stl_writers.h"
#include "tests/app/app_test_support.h"
#include "tests/app/display_sync.h"
#include "tests/app/fake_platform_services.h"
#include "tests/app/viewer_test_support.h"
#include "tests/app/wheel_test_support.h"
#include "tests/core/load_warning_fixtures.h"
#include "tests/label_text_checks.h"
#include "tests/mesh/test_meshes.h"
#include "tests/render/render_fixtures.h"
#include "tests/render/widget_gl_application.h"
#include "tests/zip_fixtures.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quenlo::app {
namespace {

using testing::focusWindow;
using testing::pressKeys;
using testing::runEventsUntil;
using testing::saveShot;
using testing::syncWithDisplay;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new render::testing::WidgetGlApplication("quenlo-inspector-test"));

// A binary STL that announces 12,000 triangles and holds the first 6,000 of
// a sphere: two warnings, its holes and its missing triangles.
std::string cutSphereStl() {
  const mesh::test::TriangleList sphere = mesh::test::icosphere(5, 14.0f);
  return test::stlAnnouncing(mesh::test::TriangleList(sphere.begin(), sphere.begin() + 6000), 12000);
}

// A whole, closed box.
std::string boxStl() {
  const std::vector<uint8_t> bytes =
      mesh::MeshWriters::binaryStl(*render::testing::boxMesh({0, 0, 0}, {20, 20, 10}), "box", false);
  return std::string(bytes.begin(), bytes.end());
}

// A model that fills every row of the column, each with a long text: a
// 3MF file's own unit, the simplified note, three objects, large figures,
// every report warning and one load warning of each kind, with long names.
const char* const everyRowName = "every-row.3mf";
std::shared_ptr<const mesh::LoadedModel> everyRowModel() {
  std::vector<float> positions = testing::square(0, 0, 1250, 0);
  const std::vector<float> top = testing::square(0, 0, 1250, 2400);
  positions.insert(positions.end(), top.begin(), top.end());
  const std::shared_ptr<const mesh::Mesh> shown = testing::meshOf(positions);
  mesh::MeshStats stats;
  stats.triangleCount = 123'456'789;
  stats.bounds = shown->bounds;
  stats.volume = 3'456'789'012.5;
  stats.surfaceArea = 98'765'432.1;
  stats.objectCount = 3;
  stats.isClosed = false;
  stats.isOriented = false;
  stats.degenerateTriangleCount = 4'321'987;
  std::vector<mesh::LoadWarning> warnings{
      mesh::LoadWarning::truncated(150'000'000, 123'456'789),
      mesh::LoadWarning::triangleCountMismatch(200'000'000, 123'456'789),
      mesh::LoadWarning::nonFiniteTrianglesSkipped(1'234'567),
      mesh::LoadWarning::invalidFacesSkipped(7'654'321),
      mesh::LoadWarning::materialLibraryMissing("materials-of-the-whole-assembly-final-version.mtl"),
      mesh::LoadWarning::openedFromArchive("assemblies/left-hand-bracket-with-mounting-holes.3mf", 1'234),
      mesh::LoadWarning::undeclaredValuesIgnored(2'345'678, 9'876'543),
  };
  return std::make_shared<const mesh::LoadedModel>(shown, stats, mesh::MeshFormat::threeMF,
                                                   mesh::LengthUnit::millimeter, true, std::move(warnings),
                                                   std::nullopt);
}

// The real loader, but for the every-row model.
ViewerServices services() {
  ViewerServices s;
  s.loader = [](const std::filesystem::path& file, const mesh::LoadOptions& options,
                const std::function<void(double)>& progress,
                const std::function<bool()>& isCancelled) -> std::shared_ptr<const mesh::LoadedModel> {
    if (file.filename() == everyRowName) return everyRowModel();
    return mesh::MeshLoader::load(mesh::MeshSource::file(file), options, progress, isCancelled);
  };
  return s;
}

class InspectorInWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testing::xdotoolInstalled()); }
  void TearDown() override {
    stop();
    QApplication::setFont(defaultFont_);
  }

  void start() {
    delegate_ = std::make_unique<AppDelegate>(fixture_.settings(), fixture_.settings().store(), services());
    registerAuxiliaryWindows(*delegate_);
  }
  void stop() {
    if (!delegate_) return;
    for (const QPointer<ViewerWindow>& w : delegate_->documents().windows())
      if (w) w->close();
    runEventsUntil([&] { return delegate_->documents().windows().isEmpty(); });
    QList<QPointer<QWidget>> settings;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<SettingsWindow*>(w)) settings << w;
    for (const QPointer<QWidget>& w : settings) delete w.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delegate_.reset();
  }

  ViewerWindow* window() {
    const auto& windows = delegate_->documents().windows();
    return windows.isEmpty() ? nullptr : windows.first().data();
  }

  // `bytes` written as `name` and opened, its window shown and the model
  // ready.
  ModelDocument* open(const std::string& name, const std::string& bytes) {
    const QString path = folder_.file(QString::fromStdString(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes.data(), qint64(bytes.size()));
    file.close();
    ModelDocument* document = delegate_->documents().openModelFile(path);
    EXPECT_TRUE(document);
    if (!document) return nullptr;
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window(), testing::windowWaitMs));
    EXPECT_TRUE(runEventsUntil([&] { return document->model().content().kind != ViewerContent::Kind::loading; }));
    EXPECT_TRUE(document->model().isReady()) << name;
    return document;
  }

  // The window at `size`, the current tab's column `columnWidth` wide (as
  // wide as the splitter lets it be); its view.
  ViewerView* layOut(QSize size, int columnWidth) {
    ViewerWindow* w = window();
    w->resize(size);
    syncWithDisplay(w);
    ViewerView* view = w->viewOf(w->currentDocument());
    const QList<int> sizes = view->splitter()->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    view->splitter()->setSizes({total - columnWidth, columnWidth});
    syncWithDisplay(w);
    QApplication::processEvents();
    return view;
  }

  testing::SettingsFixture fixture_;
  testing::FakePlatform platform_;
  testing::TemporaryFolder folder_;
  std::unique_ptr<AppDelegate> delegate_;
  const QFont defaultFont_ = QApplication::font();
};

// The area of the column's scroll view, in its window's coordinates.
QRect visibleArea(const InspectorView& inspector) {
  const QWidget* viewport = inspector.scrollArea()->viewport();
  return {viewport->mapTo(viewport->window(), QPoint(0, 0)), viewport->size()};
}

// Every label of the column that shows a text.
QList<QLabel*> textLabels(const InspectorView& inspector) {
  QList<QLabel*> labels;
  for (QLabel* label : inspector.scrollArea()->widget()->findChildren<QLabel*>())
    if (label->isVisibleTo(&inspector) && !label->text().isEmpty()) labels << label;
  return labels;
}

// Each label of the column scrolled into view shows its whole text inside
// the scroll view.
void expectWholeTexts(const InspectorView& inspector) {
  const QList<QLabel*> labels = textLabels(inspector);
  // The rows of the Size section, the estimate, the mesh facts and at least
  // one warning.
  EXPECT_GE(labels.size(), 20);
  for (QLabel* label : labels) {
    inspector.scrollArea()->ensureWidgetVisible(label, 0, 0);
    EXPECT_TRUE(test::showsWholeText(*label, visibleArea(inspector)));
  }
}

// The fonts of a desktop: DejaVu and Noto, each at the usual size and a
// larger one.
struct DesktopFont {
  const char* family;
  int points;
};
const DesktopFont desktopFonts[] = {{"Noto Sans", 9}, {"Noto Sans", 11}, {"DejaVu Sans", 9}, {"DejaVu Sans", 11}};

// Window sizes: the least the window allows, the first size shrunk to a
// 1366 × 768 screen with a 32-pixel panel and a 28-pixel title bar, the
// first size, that screen's whole area, and a large screen.
std::vector<QSize> windowSizes(const ViewerWindow& w) {
  return {w.minimumSize(), QSize(1100, 708), QSize(ViewerWindow::defaultWidth, ViewerWindow::defaultHeight),
          QSize(1366, 708), QSize(1920, 1040)};
}

// Column widths: the least, the first and the most.
const int columnWidths[] = {InspectorView::minimumWidth, InspectorView::idealWidth, InspectorView::maximumWidth};

TEST_F(InspectorInWindowTest, EveryLabelShowsItsWholeText) {
  for (const DesktopFont& font : desktopFonts) {
    const std::string fontName = std::string(font.family) + " " + std::to_string(font.points);
    SCOPED_TRACE(fontName);
    QApplication::setFont(QFont(QString::fromLatin1(font.family), font.points));
    start();
    // One tab: the cut sphere. Many: the every-row model and a whole box
    // join it, and each tab is looked at in turn.
    std::vector<ModelDocument*> documents{open("cut-sphere.stl", cutSphereStl())};
    for (const bool manyTabs : {false, true}) {
      SCOPED_TRACE(manyTabs ? "many tabs" : "one tab");
      if (manyTabs) {
        documents.push_back(open(everyRowName, "shown by the test's loader"));
        documents.push_back(open("box.stl", boxStl()));
      }
      for (ModelDocument* document : documents) {
        SCOPED_TRACE(document->model().fileName().toStdString());
        window()->selectDocument(document);
        ASSERT_EQ(window()->currentDocument(), document);
        EXPECT_EQ(window()->tabs()->tabBar()->isVisible(), manyTabs);
        for (const QSize size : windowSizes(*window())) {
          for (const int columnWidth : columnWidths) {
            SCOPED_TRACE(::testing::Message() << size.width() << " x " << size.height() << ", column "
                                              << columnWidth);
            ViewerView* view = layOut(size, columnWidth);
            const InspectorView& inspector = *view->inspector();
            ASSERT_FALSE(inspector.isShowingPlaceholder());
            // As wide as asked, unless the window leaves less room.
            EXPECT_GE(inspector.width(), InspectorView::minimumWidth);
            EXPECT_LE(inspector.width(), columnWidth);
            expectWholeTexts(inspector);
            // The first size and the narrowest, for a person to look at.
            const bool first = size == QSize(ViewerWindow::defaultWidth, ViewerWindow::defaultHeight) &&
                               columnWidth == InspectorView::idealWidth;
            const bool narrowest = size == window()->minimumSize() && columnWidth == InspectorView::minimumWidth;
            if (first || narrowest)
              saveShot(window(), QStringLiteral("inspector-%1-%2-%3-%4.png")
                                     .arg(QString::fromStdString(fontName), document->model().fileName(),
                                          manyTabs ? QStringLiteral("tabs") : QStringLiteral("tab"),
                                          first ? QStringLiteral("first") : QStringLiteral("narrowest")));
          }
        }
      }
    }
    stop();
  }
}

// A file read only in part: the line, its accessible name and description.
struct ReadInPartCase {
  const char* name;
  std::string fileName;
  std::string bytes;
  // The line shows.
  bool readInPart;
};

std::vector<ReadInPartCase> readInPartCases() {
  const std::vector<uint8_t> oneModel = test::zipArchive({{"parts/box.stl", boxStl()}});
  std::vector<ReadInPartCase> cases{
      {"half the triangles announced", "cut-sphere.stl", cutSphereStl(), true},
      {"holds more than it announces", "more.stl", test::stlAnnouncing(mesh::test::unitCube(), 5), false},
      {"unusable coordinates", "nan.obj", test::cubeObj("") + "v nan 0 0\nf 9 1 2\n", true},
      {"one model in an archive", "one.zip", std::string(oneModel.begin(), oneModel.end()), false},
      {"values the header does not declare", "extra.ply",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
       "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
       "0 0 0 7\n10 0 0 7\n0 10 0 7\n3 0 1 2\n",
       false},
      {"whole", "box.stl", boxStl(), false},
  };
  // Cut short inside a record, fewer than announced, faces skipped, the
  // material library missing, one of three models in an archive.
  for (const test::WarningFixture& f : test::warningFixtures()) cases.push_back({f.name, f.fileName, f.bytes, true});
  return cases;
}

// The status bar at the first window size, on a 1366 × 768 screen and at
// the least size: the line shows exactly for the files read in part,
// whole, beside the size; a screen reader gets it as a button named by its text and described
// by the warnings of what was left out. A click opens the column (shut
// before) scrolled to those warnings, each whole in view.
TEST_F(InspectorInWindowTest, AFileReadInPartSaysSoBesideTheSize) {
  start();
  const QLocale locale;
  for (const ReadInPartCase& c : readInPartCases()) {
    SCOPED_TRACE(c.name);
    ModelDocument* document = open(c.fileName, c.bytes);
    ASSERT_TRUE(document);
    ViewerWindow* w = window();
    window()->selectDocument(document);
    const std::optional<InspectorRows> rows =
        InspectorModel::rows(document->model(), fixture_.settings(), locale);
    ASSERT_TRUE(rows);
    QStringList leftOut;
    for (qsizetype i : rows->readInPart) leftOut << rows->warnings.at(i);
    EXPECT_EQ(!leftOut.isEmpty(), c.readInPart);
    for (const QSize size :
         {QSize(ViewerWindow::defaultWidth, ViewerWindow::defaultHeight), QSize(1100, 708), w->minimumSize()}) {
      SCOPED_TRACE(::testing::Message() << size.width() << " x " << size.height());
      ViewerView* view = layOut(size, InspectorView::idealWidth);
      QToolButton* line = w->readInPartButton();
      ASSERT_EQ(line->isVisible(), c.readInPart);
      if (!c.readInPart) continue;
      // Whole, in the status bar, right of the size.
      const QRect placed(line->mapTo(w, QPoint(0, 0)), line->size());
      EXPECT_TRUE(w->rect().contains(placed));
      EXPECT_TRUE(w->statusBar()->geometry().contains(placed));
      EXPECT_GE(line->width(), line->sizeHint().width());
      EXPECT_EQ(line->text(), QStringLiteral("Read in part: see the inspector"));
      QLabel* sizeText = nullptr;
      for (QLabel* label : w->statusBar()->findChildren<QLabel*>())
        if (label->text() == w->subtitle()) sizeText = label;
      ASSERT_NE(sizeText, nullptr);
      EXPECT_LE(sizeText->geometry().right(), line->geometry().left());
      QAccessibleInterface* told = QAccessible::queryAccessibleInterface(line);
      ASSERT_NE(told, nullptr);
      EXPECT_EQ(told->role(), QAccessible::Button);
      EXPECT_EQ(told->text(QAccessible::Name), line->text());
      EXPECT_EQ(told->text(QAccessible::Description), leftOut.join(QLatin1Char(' ')));
      EXPECT_FALSE(told->state().invisible);
      EXPECT_TRUE(told->state().focusable);

      // With the column shut and then scrolled to the top.
      document->model().setShowInspector(false);
      QApplication::processEvents();
      ASSERT_FALSE(view->inspector()->isVisible());
      QTest::mouseClick(line, Qt::LeftButton);
      ASSERT_TRUE(view->inspector()->isVisible());
      const QList<QLabel*> warnings = view->inspector()->warningLabels();
      for (qsizetype i : rows->readInPart)
        EXPECT_TRUE(test::showsWholeText(*warnings.at(i), visibleArea(*view->inspector()))) << i;
      if (size == QSize(ViewerWindow::defaultWidth, ViewerWindow::defaultHeight))
        saveShot(w, QStringLiteral("read-in-part-%1.png").arg(QString::fromStdString(c.fileName)));
    }
    delegate_->documents().closeDocument(document);
    ASSERT_TRUE(runEventsUntil([&] { return delegate_->documents().windows().isEmpty(); }));
  }
}

// The keyboard reaches the line: Shift+Tab from the 3D view (the line is
// the last stop of the window), and Space on it reveals the warnings.
TEST_F(InspectorInWindowTest, TheKeyboardReachesTheLine) {
  start();
  ModelDocument* document = open("cut-sphere.stl", cutSphereStl());
  ViewerWindow* w = window();
  ASSERT_TRUE(focusWindow(w));
  ViewerView* view = layOut(QSize(ViewerWindow::defaultWidth, ViewerWindow::defaultHeight), InspectorView::idealWidth);
  QScrollBar* bar = view->inspector()->scrollArea()->verticalScrollBar();
  bar->setValue(bar->minimum());
  ASSERT_TRUE(runEventsUntil([&] { return view->focusTarget() != nullptr; }));
  view->focusTarget()->setFocus(Qt::OtherFocusReason);
  pressKeys(w, QStringLiteral("shift+Tab"));
  ASSERT_TRUE(runEventsUntil([&] { return w->readInPartButton()->hasFocus(); }));
  pressKeys(w, QStringLiteral("space"));
  const std::optional<InspectorRows> rows = InspectorModel::rows(document->model(), fixture_.settings(), QLocale());
  ASSERT_TRUE(rows && !rows->readInPart.isEmpty());
  ASSERT_TRUE(runEventsUntil([&] { return bar->value() > bar->minimum(); }));
  for (qsizetype i : rows->readInPart)
    EXPECT_TRUE(test::showsWholeText(*view->inspector()->warningLabels().at(i), visibleArea(*view->inspector())));
  EXPECT_TRUE(w->readInPartButton()->hasFocus());
}

// Whether `control` lies wholly inside the column's scroll view.
bool inView(const InspectorView& inspector, const QWidget* control) {
  return visibleArea(inspector).contains(QRect(control->mapTo(control->window(), QPoint(0, 0)), control->size()));
}

// The keyboard comes into the column from outside onto a control out of
// sight, which comes into view: Shift+Tab from the 3D view onto "Filament
// Defaults…" (a whole file: no line in the status bar), and Settings
// closing while the column was scrolled away from the control that had
// the keyboard ("mm" at the top, "Filament Defaults…" at the bottom).
TEST_F(InspectorInWindowTest, TheControlThatGetsTheKeyboardComesIntoView) {
  start();
  open("box.stl", boxStl());
  ViewerWindow* w = window();
  ASSERT_TRUE(focusWindow(w));
  ViewerView* view = layOut(QSize(ViewerWindow::defaultWidth, ViewerWindow::defaultHeight), InspectorView::idealWidth);
  InspectorView& inspector = *view->inspector();
  QScrollBar* bar = inspector.scrollArea()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), bar->minimum()) << "the column must scroll for this test";

  // Tab order from the 3D view backwards.
  bar->setValue(bar->minimum());
  ASSERT_FALSE(inView(inspector, inspector.defaultsButton()));
  ASSERT_TRUE(runEventsUntil([&] { return view->focusTarget() != nullptr; }));
  view->focusTarget()->setFocus(Qt::OtherFocusReason);
  pressKeys(w, QStringLiteral("shift+Tab"));
  ASSERT_TRUE(runEventsUntil([&] { return inspector.defaultsButton()->hasFocus(); }));
  EXPECT_TRUE(inView(inspector, inspector.defaultsButton()));

  // Settings comes and goes.
  struct Case {
    const char* name;
    QWidget* control;
    // Where the column is scrolled while Settings is up.
    bool scrolledToTop;
  };
  const Case cases[] = {
      {"mm", inspector.unitButton(core::DisplayUnit::millimeter), false},
      {"Filament Defaults…", inspector.defaultsButton(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(focusWindow(w));
    c.control->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(runEventsUntil([&] { return c.control->hasFocus(); }));
    delegate_->showSettings();
    SettingsWindow* settings = nullptr;
    ASSERT_TRUE(runEventsUntil([&] {
      for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* s = qobject_cast<SettingsWindow*>(top); s && s->isVisible()) settings = s;
      return settings != nullptr;
    }));
    ASSERT_TRUE(focusWindow(settings));
    // The wheel over the column while Settings has the keyboard.
    bar->setValue(c.scrolledToTop ? bar->minimum() : bar->maximum());
    ASSERT_FALSE(inView(inspector, c.control));
    pressKeys(settings, QStringLiteral("Escape"));
    ASSERT_TRUE(runEventsUntil([&] { return !settings->isVisible(); }));
    // The window system gives the viewer the keyboard back.
    ASSERT_TRUE(focusWindow(w));
    ASSERT_TRUE(runEventsUntil([&] { return c.control->hasFocus(); }));
    EXPECT_TRUE(inView(inspector, c.control));
    saveShot(w, QStringLiteral("focus-after-settings-%1.png").arg(QString::fromUtf8(c.name).left(2)));
  }
}

}  // namespace
}  // namespace quenlo::app
