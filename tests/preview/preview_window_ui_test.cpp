#include "preview/preview_window.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "label_text_checks.h"
#include "zip_fixtures.h"
#include "preview/preview_constants.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/read/load_warning_text.h"
#include "mesh/write/stl_writers.h"
#include "tests/core/load_warning_fixtures.h"
#include "tests/preview/preview_fixtures.h"
#include "tests/render/widget_gl_application.h"
#include "render/gl/gpu_service.h"
#include "render/gl/opengl_setup.h"
#include "render/gl/render_context.h"

// The D-Bus library never frees the session-bus connection of Qt's platform
// integration; that block is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quenlo::preview {
namespace {

using namespace quenlo::preview::testing;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new render::testing::WidgetGlApplication("quenlo-preview-ui-test"));

// Shows a preview window of `file` and waits until the model is drawn.
std::unique_ptr<PreviewWindow> showLoaded(const std::filesystem::path& file) {
  auto window = std::make_unique<PreviewWindow>();
  window->open(file);
  window->show();
  const bool drawn = waitUntil([&] {
    render::ModelViewportWidget* viewport = window->content().viewport();
    render::ViewportController* controller = window->controller().state().controller().get();
    return viewport && controller->renderer() && !controller->renderer()->isUploading() &&
           viewport->view()->isSceneShown();
  });
  EXPECT_TRUE(drawn);
  return window;
}

bool near(const QColor& c, int r, int g, int b, int tolerance) {
  return std::abs(c.red() - r) <= tolerance && std::abs(c.green() - g) <= tolerance &&
         std::abs(c.blue() - b) <= tolerance;
}

TEST(PreviewWindowTest, ShowsTheModelOverTheBackgroundWithItsStatistics) {
  TempDir dir;
  const std::filesystem::path file = dir.file("cube.stl");
  writeBoxStl(file, {0, 0, 0}, {20, 20, 10});
  const std::unique_ptr<PreviewWindow> window = showLoaded(file);
  ASSERT_NE(window->content().viewport(), nullptr);
  EXPECT_EQ(window->size(), QSize(contentWidth, contentHeight));
  EXPECT_EQ(window->windowTitle(), QStringLiteral("cube.stl"));
  EXPECT_EQ(window->content().shownKind(), PreviewContentKind::ready);
  EXPECT_FALSE(window->content().isSpinnerVisible());
  EXPECT_EQ(window->content().statsText(),
            QLocale().toString(20.0, 'f', 1) + QStringLiteral(" × ") +
                QLocale().toString(20.0, 'f', 1) + QStringLiteral(" × ") +
                QLocale().toString(10.0, 'f', 1) + QStringLiteral(" mm · 12 triangles"));

  const render::ModelViewport& record = window->content().viewport()->viewport();
  ASSERT_EQ(record.models.size(), 1u);
  EXPECT_EQ(record.models[0].color, previewModelColor());
  EXPECT_TRUE(record.models[0].useFileColors);
  EXPECT_EQ(record.models[0].offset, (mesh::Vec3{-10, -10, 0}));
  EXPECT_EQ(record.style, render::SceneStyle());
  EXPECT_EQ(record.contentInsets.bottom, 36);
  EXPECT_EQ(record.labels.viewportLabel, "3D preview of cube.stl");

  // The screen as the X server shows it. It follows the widget with a lag,
  // so the grab is repeated until the drawn model has reached it.
  render::ViewportController& controller = *window->controller().state().controller();
  const std::optional<QPointF> centre = controller.project({0, 0, 5});
  ASSERT_TRUE(centre);
  auto isOrange = [](const QColor& c) {
    return c.red() > c.green() + 30 && c.green() > c.blue() + 10;
  };
  QImage shot;
  waitUntil([&] {
    shot = window->screen()->grabWindow(window->winId()).toImage();
    return isOrange(shot.pixelColor(centre->toPoint()));
  });
  ASSERT_EQ(shot.size(), window->size() * window->devicePixelRatio());
  // Background in a top corner: the style's (28, 27, 26).
  EXPECT_TRUE(near(shot.pixelColor(3, 3), 28, 27, 26, 6)) << shot.pixelColor(3, 3).name().toStdString();
  // The model's centre: the orange model colour, lit.
  EXPECT_TRUE(isOrange(shot.pixelColor(centre->toPoint())))
      << shot.pixelColor(centre->toPoint()).name().toStdString();
  // The statistics capsule (black at 55 %) darkens the bottom centre, below
  // its text; under it the view's background shows again.
  const QColor badge = shot.pixelColor(shot.width() / 2, shot.height() - 8 - 2);
  EXPECT_TRUE(near(badge, 13, 12, 12, 6)) << badge.name().toStdString();
  const QColor belowBadge = shot.pixelColor(shot.width() / 2, shot.height() - 3);
  EXPECT_TRUE(near(belowBadge, 28, 27, 26, 6)) << belowBadge.name().toStdString();

  // A change of locale rewrites the line with the new separators.
  window->content().setLocale(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(window->content().statsText(), QStringLiteral("20,0 × 20,0 × 10,0 mm · 12 triangles"));
}

// The icons the X server holds for the window, as window managers and task
// bars read them: _NET_WM_ICON is width, height, then width x height ARGB
// words, once for each size.
std::vector<QImage> serverWindowIcons(const QWidget& window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11) return {};
  xcb_connection_t* connection = x11->connection();
  const std::string name = "_NET_WM_ICON";
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(connection,
                            xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.data()),
                            nullptr),
      &std::free);
  if (!atom || atom->atom == XCB_ATOM_NONE) return {};
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(connection,
                             xcb_get_property(connection, 0, static_cast<xcb_window_t>(window.winId()),
                                              atom->atom, XCB_ATOM_CARDINAL, 0, 1u << 22),
                             nullptr),
      &std::free);
  if (!reply || reply->format != 32) return {};
  const auto* words = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
  const std::size_t count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
  std::vector<QImage> icons;
  for (std::size_t i = 0; i + 2 <= count;) {
    const uint32_t width = words[i], height = words[i + 1];
    i += 2;
    if (width == 0 || height == 0 || width > 1024 || height > 1024 || count - i < width * height) break;
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32);
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) image.setPixel(static_cast<int>(x), static_cast<int>(y), words[i++]);
    icons.push_back(image);
  }
  return icons;
}

// The cube's lit orange face (#f08a24) of the application icon.
bool hasIconOrange(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (near(image.pixelColor(x, y), 0xF0, 0x8A, 0x24, 16) && image.pixelColor(x, y).alpha() == 255)
        return true;
  return false;
}

// Files that load with two or more warnings: an ASCII STL cut inside its
// last facet (the file ends early, and that facet cannot be read), and an
// OBJ whose material library is missing, with a face that refers to a
// vertex it does not hold and a triangle at an unusable coordinate.
std::vector<test::WarningFixture> severalWarnings() {
  const std::vector<uint8_t> box = mesh::MeshWriters::asciiStl(*render::testing::boxMesh({0, 0, 0}, {20, 20, 10}), "box");
  std::string cut(box.begin(), box.end());
  cut.resize(cut.rfind("vertex"));
  return {
      {"cut ASCII STL", "cut-ascii.stl", cut, mesh::LoadWarning::Kind::truncated},
      {"three warnings", "three.obj",
       test::cubeObj("mtllib a-material-library-with-a-rather-long-name-that-is-missing.mtl\n") +
           "v nan 0 0\nf 9 1 2\nf 1 2 99\n",
       mesh::LoadWarning::Kind::materialLibraryMissing},
  };
}

// A model read with warnings: the sentence of every one of them sits under
// the statistics line, in their order, each on a band of its own, wholly
// visible inside the window at its default size, and the view keeps the
// bands free. A model without warnings shows none (the test above).
TEST(PreviewWindowTest, EveryLoadWarningSitsWholeUnderTheStatisticsLine) {
  std::vector<test::WarningFixture> fixtures = test::warningFixtures();
  for (test::WarningFixture& f : severalWarnings()) fixtures.push_back(std::move(f));
  for (const test::WarningFixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    TempDir dir;
    const std::filesystem::path file = dir.file(f.fileName);
    writeBytes(file, std::vector<uint8_t>(f.bytes.begin(), f.bytes.end()));
    const auto loaded = mesh::MeshLoader::load(mesh::MeshSource::file(file));
    ASSERT_FALSE(loaded->warnings.empty());
    ASSERT_TRUE(std::any_of(loaded->warnings.begin(), loaded->warnings.end(),
                            [&](const mesh::LoadWarning& w) { return w.kind == f.kind; }));
    const QLocale locale;
    QStringList expected;
    for (const std::string& text :
         mesh::loadWarningTexts(loaded->warnings, loaded->format,
                                [&](int64_t n) { return locale.toString(qlonglong(n)).toStdString(); }))
      expected << QString::fromStdString(text);

    const std::unique_ptr<PreviewWindow> window = showLoaded(file);
    ASSERT_EQ(window->size(), QSize(contentWidth, contentHeight));
    PreviewContent& content = window->content();
    EXPECT_EQ(content.warningTexts(), expected);
    const QList<QLabel*>& bands = content.warningLabels();
    ASSERT_EQ(bands.size(), expected.size());
    const QRect area(content.mapTo(content.window(), QPoint(0, 0)), content.size());
    const QWidget* stats = nullptr;
    for (const QWidget* child : content.findChildren<QWidget*>())
      if (child->accessibleName() == content.statsText()) stats = child;
    ASSERT_NE(stats, nullptr);
    // Top to bottom: the statistics line, then the bands in order, apart
    // from one another, the last one above the bottom edge.
    int above = stats->geometry().bottom();
    for (QLabel* band : bands) {
      EXPECT_TRUE(test::showsWholeText(*band, area));
      EXPECT_LT(above, band->geometry().top()) << band->text().toStdString();
      above = band->geometry().bottom();
    }
    EXPECT_LT(above, content.height());
    EXPECT_GE(content.viewport()->viewport().contentInsets.bottom,
              content.height() - stats->geometry().top() - 8);
    if (const QString shots = qEnvironmentVariable("QUENLO_SCREENSHOTS"); !shots.isEmpty())
      window->grab().save(QDir(shots).filePath(
          QStringLiteral("preview-warning-%1.png").arg(QString::fromStdString(f.fileName))));
  }
}

TEST(PreviewWindowTest, HasTheApplicationIcon) {
  TempDir dir;
  const std::filesystem::path file = dir.file("cube.stl");
  writeBoxStl(file, {0, 0, 0}, {20, 20, 10});
  const std::unique_ptr<PreviewWindow> window = showLoaded(file);
  // The drawing the application and the icon theme use.
  const QIcon appIcon(QStringLiteral(QUENLO_SOURCE_DIR "/packaging/icons/quenlo.svg"));
  ASSERT_FALSE(appIcon.isNull());
  ASSERT_FALSE(window->windowIcon().isNull());
  for (const int side : {16, 64}) {
    const QImage shown = window->windowIcon().pixmap(side, side).toImage();
    EXPECT_EQ(shown.size(), QSize(side, side));
    EXPECT_EQ(shown, appIcon.pixmap(side, side).toImage()) << side;
  }
  // What the window manager shows: the icon as the X server holds it.
  std::vector<QImage> icons;
  ASSERT_TRUE(waitUntil([&] {
    icons = serverWindowIcons(*window);
    return !icons.empty();
  }));
  for (const QImage& icon : icons) {
    SCOPED_TRACE(icon.width());
    EXPECT_EQ(icon.width(), icon.height());
    EXPECT_TRUE(hasIconOrange(icon));
    // The rounded plate: opaque in the middle, clear in the corner.
    EXPECT_EQ(icon.pixelColor(icon.width() / 2, icon.height() / 8).alpha(), 255);
    EXPECT_EQ(icon.pixelColor(0, 0).alpha(), 0);
  }
  window->close();
  window->waitForLoader();
}

TEST(PreviewWindowTest, EscapeOrSpaceClosesTheWindow) {
  TempDir dir;
  const std::filesystem::path file = dir.file("cube.stl");
  writeBoxStl(file, {0, 0, 0}, {20, 20, 10});
  for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Space}) {
    SCOPED_TRACE(key);
    const std::unique_ptr<PreviewWindow> window = showLoaded(file);
    ASSERT_TRUE(window->isVisible());
    // Sent to the 3D view, which passes the key on.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? " " : "");
    QCoreApplication::sendEvent(window->content().viewport()->view(), &press);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->controller().isCancelled());
    window->waitForLoader();
    EXPECT_EQ(window->exitStatus(), 0);
  }
}

TEST(PreviewWindowTest, ExposedAsAWindow) {
  TempDir dir;
  const std::filesystem::path file = dir.file("cube.stl");
  writeBoxStl(file, {0, 0, 0}, {20, 20, 10});
  const std::unique_ptr<PreviewWindow> window = showLoaded(file);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(window.get());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->role(), QAccessible::Window);
  window->close();
  window->waitForLoader();
}

// A failed load shows the title and message of the application's failure
// panel for that error, wholly visible, and ends the program with status 1.
TEST(PreviewWindowTest, LoadErrorShowsTheApplicationsTextsAndMakesTheExitStatusOne) {
  const auto text = [](const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); };
  struct Case {
    const char* name;
    std::string content;
    QString title;
    QString messageStart;
  };
  // An ASCII STL cut inside its first facet.
  const std::string cutStl = "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0\n";
  const Case cases[] = {
      // The name is isolated in the sentence: one in Hebrew letters leaves
      // the sentence left to right.
      {"notes.stl", cutStl, QStringLiteral("\u201C\u2068notes.stl\u2069\u201D is damaged"),
       QStringLiteral("The file could not be read (")},
      {"\u05E7\u05D5\u05D1\u05E5.stl", cutStl,
       QStringLiteral("\u201C\u2068\u05E7\u05D5\u05D1\u05E5.stl\u2069\u201D is damaged"),
       QStringLiteral("The file could not be read (")},
      {"part.step", "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('part'),'2;1');\nENDSEC;\n",
       QStringLiteral("STEP files aren't supported"),
       QStringLiteral("Export the model as STL, OBJ or 3MF from the app that made it, then open that file.")},
      // Archives that hold no model the loader reads.
      {"empty.zip", text(test::zipArchive({})), QStringLiteral("No model in this ZIP archive"),
       QStringLiteral("The ZIP archive contains no STL, OBJ, PLY or 3MF model.")},
      {"off-parts.zip", text(test::zipOfOffFiles()), QStringLiteral("No model in this ZIP archive"),
       QStringLiteral("The ZIP archive contains no STL, OBJ, PLY or 3MF model.")},
      {"notes.ZIP", text(test::zipOfOtherFiles()), QStringLiteral("No model in this ZIP archive"),
       QStringLiteral("The ZIP archive contains no STL, OBJ, PLY or 3MF model.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::filesystem::path file = dir.file(c.name);
    writeBytes(file, std::vector<uint8_t>(c.content.begin(), c.content.end()));
    PreviewWindow window;
    window.open(file);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.content().shownKind() == PreviewContentKind::failed; }));
    EXPECT_FALSE(window.content().isSpinnerVisible());
    ASSERT_TRUE(waitUntil([&] { return window.outcome().has_value(); }));
    const std::optional<mesh::MeshLoadError> error = *window.outcome();
    ASSERT_TRUE(error);
    EXPECT_EQ(window.content().titleText(), c.title);
    const QString message = window.content().messageText();
    EXPECT_TRUE(message.startsWith(c.messageStart)) << message.toStdString();
    EXPECT_NE(window.content().messageText(), QString::fromStdString(error->what()));
    // The failure holds the keyboard, told by its title and message.
    EXPECT_EQ(window.focusWidget(), window.content().titleLabel());
    EXPECT_EQ(window.content().titleLabel()->accessibleName(), c.title);
    EXPECT_EQ(window.content().titleLabel()->accessibleDescription(), message);
    const QRect area(window.content().mapTo(window.content().window(), QPoint(0, 0)),
                     window.content().size());
    EXPECT_TRUE(test::showsWholeText(*window.content().titleLabel(), area));
    EXPECT_TRUE(test::showsWholeText(*window.content().messageLabel(), area));
    EXPECT_TRUE(test::drawnLeftToRight(*window.content().titleLabel()));
    EXPECT_TRUE(test::drawnLeftToRight(*window.content().messageLabel()));
    if (const QString shots = qEnvironmentVariable("QUENLO_SCREENSHOTS"); !shots.isEmpty())
      window.grab().save(QDir(shots).filePath(QStringLiteral("preview-failure-%1.png").arg(c.name)));
    window.close();
    window.waitForLoader();
    EXPECT_EQ(window.exitStatus(), 1);
  }
}

TEST(PreviewWindowTest, TooLargeFileShowsItsMessage) {
  TempDir dir;
  const std::filesystem::path file = dir.file("scan.stl");
  writeBytes(file, {});
  ASSERT_EQ(::truncate(file.c_str(), tooLargeFileSize), 0);
  PreviewWindow window;
  window.open(file);
  window.show();
  EXPECT_EQ(window.content().shownKind(), PreviewContentKind::tooLarge);
  EXPECT_EQ(window.content().messageText(),
            QStringLiteral("\u2068scan.stl\u2069 is too large to preview here. Open it in Quenlo."));
  EXPECT_FALSE(window.content().isSpinnerVisible());
  window.waitForLoader();
  EXPECT_EQ(window.exitStatus(), 0);
}

}  // namespace
}  // namespace quenlo::preview
