// The welcome and settings windows in real windows under a display: the
// welcome window alone, and both with the application's delegate, its
// documents, viewer windows and menu.
#include "app/windows/welcome_window.h"

#include <QAction>
#include <QAbstractItemView>
#include <QComboBox>
#include <QApplication>
#include <QDragEnterEvent>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

#include <dlfcn.h>
#include <link.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app/app_delegate.h"
#include "app/auxiliary_windows.h"
#include "app/base/path_bytes.h"
#include "app/base/work_runner.h"
#include "app/main_menu.h"
#include "app/viewer/document_controller.h"
#include "app/viewer/model_drop.h"
#include "app/viewer/model_document.h"
#include "app/viewer/viewer_view.h"
#include "app/viewer/viewer_window.h"
#include "app/windows/settings_window.h"
#include "app/windows/thumbnail_cache.h"
#include "mesh/geometry/demo_models.h"
#include "render/gl/gpu_service.h"
#include "render/gl/opengl_setup.h"
#include "tests/app/fake_platform_services.h"
#include "tests/app/viewer_test_support.h"
#include "label_text_checks.h"
#include "zip_fixtures.h"

// The session bus library keeps a buffer until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quenlo::app {
namespace {

using testing::runEventsUntil;
using testing::saveShot;

// One QApplication serves the whole test program: googletest calls SetUp before the first test and
// TearDown after the last, so the tests make widgets without an application of their own.
class WidgetsWithGlEnvironment : public ::testing::Environment {
 public:
  // This body runs while the globals are initialised, through the registration below, and so
  // before SetUp makes the application.
  WidgetsWithGlEnvironment() { quenlo::test::checkLeaksAlone(); }
  void SetUp() override {
    // The OpenGL setup comes first because Qt wants OpenGL attributes and the default surface
    // format in place before the application object is made.
    render::configureOpenGl(true);
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so both must
    // outlast SetUp; plain locals would dangle. The array ends with a null pointer, as in main.
    static int argc = 1;
    static char name[] = "quenlo-welcome-test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    // A fatal failure in an environment's SetUp keeps googletest from running the tests, so a
    // machine without a GPU service gives one clear failure here instead of many later.
    ASSERT_NE(render::GpuService::shared(), nullptr);
  }
  void TearDown() override {
    // The leak check at exit needs the GL driver still mapped.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
          // A module can be listed with an empty or null name, and a std::string must not be built
          // from null.
          const std::string module = info->dlpi_name ? info->dlpi_name : "";
          // RTLD_NOLOAD loads nothing new, it finds a module that is already in memory.
          // RTLD_NODELETE then makes that module stay mapped even after its last handle is closed.
          if (module.find("_dri.so") != std::string::npos)
            dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
          // Zero lets dl_iterate_phdr go on to the next module; any other value would end the walk
          // here.
          return 0;
        },
        nullptr);
    // The application goes after the driver is pinned, since taking down its GL parts may close
    // the last handle on the driver.
    delete app_;
  }

 private:
  QApplication* app_ = nullptr;
};

// The initialiser of this global does the registration before main runs. googletest owns the
// environment from then on and deletes it itself.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new WidgetsWithGlEnvironment);

// isVisible is false for a label inside a hidden parent or an unshown window. The result is thus
// what a user could read on screen, and a caller must show the window first.
QStringList labelTexts(const QWidget& root) {
  QStringList texts;
  for (const QLabel* label : root.findChildren<QLabel*>()) {
    if (label->isVisible()) texts << label->text();
  }
  return texts;
}

// A welcome window alone, over services that record instead of acting: the window gets its list
// from recents_, and what it opens or is given by a drop ends up in opened_ and dropped_.
class WelcomeWindowTest : public ::testing::Test {
 protected:
  QString writeCube(const char* name = "cube") {
    return QString::fromStdString(mesh::DemoModels::write(mesh::DemoModel::calibrationCube,
                                                          folder_.path().toStdString(),
                                                          mesh::DemoFileFormat::stlBinary, name)
                                      .string());
  }

  // Fills the list, makes the window and returns once it is exposed, so that a test can grab
  // pixels and check visibility straight away. The recents come as text and are turned into path
  // bytes here; a name that is not valid text has to be put into recents_ directly.
  WelcomeWindow& open(QStringList recents, QString version = QStringLiteral("0.1.0")) {
    WelcomeServices services;
    // The list is read at each call, not captured by value, so a test can change recents_ and have
    // loadRecents pick up the change.
    services.recentFiles = [this] { return recents_; };
    services.openFile = [this](const QByteArray& path) { opened_ << path; };
    services.thumbnails = &cache_;
    services.batchAction = &batch_;
    services.version = std::move(version);
    // Returning true reports the drop as taken. The URLs are kept for comparison and no file is
    // opened.
    services.drop = [this](const QMimeData& data) {
      dropped_ = data.urls();
      return true;
    };
    // Set before the window exists, because it may ask for the list as early as its construction.
    recents_ = pathBytes(recents);
    window_ = std::make_unique<WelcomeWindow>(std::move(services));
    window_->show();
    // A non-fatal check: the ASSERT macros return without a value and so cannot stand in a
    // function that returns a reference.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get(), testing::windowWaitMs));
    return *window_;
  }

  testing::TemporaryFolder folder_;
  WorkRunner runner_{2};
  ThumbnailCache cache_{&runner_};
  QAction batch_{QStringLiteral("Batch Convert…")};
  QList<QByteArray> recents_;
  QList<QByteArray> opened_;
  QList<QUrl> dropped_;
  // Declared last and so destroyed first. The services given to the window refer to cache_, batch_
  // and the lists above, and cache_ refers to runner_; moving this member up would leave the
  // window with dangling references while it is destroyed.
  std::unique_ptr<WelcomeWindow> window_;
};

TEST_F(WelcomeWindowTest, WithoutRecentsItShowsTheArrowTheDropLineAndTheTip) {
  WelcomeWindow& w = open({});
  EXPECT_EQ(w.windowTitle(), "Quenlo for Linux");
  EXPECT_EQ(w.centralWidget()->size(), QSize(720, 460));
  EXPECT_TRUE(w.emptyHint()->isVisible());
  EXPECT_FALSE(w.recentSection()->isVisible());
  const QStringList texts = labelTexts(w);
  EXPECT_TRUE(texts.contains("Drop STL, OBJ, PLY or 3MF files here"));
  EXPECT_TRUE(texts.contains(
      "Tip: to preview a model from the file manager, open it with Quenlo Preview."));
  EXPECT_TRUE(texts.contains("Quenlo for Linux"));
  EXPECT_EQ(w.versionLabel()->text(), "Version 0.1.0");
  // With the same keys on the button and on a menu action of one window, Qt would find the
  // shortcut ambiguous and trigger neither.
  EXPECT_TRUE(w.openButton()->shortcut().isEmpty()) << "Ctrl+O belongs to File › Open…";
  // The arrow symbol is drawn.
  const auto arrows = w.emptyHint()->findChildren<QLabel*>();
  // A label that shows text has a null pixmap, so a single non-null one proves that a picture is
  // there.
  EXPECT_TRUE(std::any_of(arrows.begin(), arrows.end(),
                          [](const QLabel* l) { return !l->pixmap().isNull(); }));
}

TEST_F(WelcomeWindowTest, AMissingVersionLeavesVersionAlone) {
  WelcomeWindow& w = open({}, QString());
  // A null version adds nothing after the prefix, whose trailing space stays.
  EXPECT_EQ(w.versionLabel()->text(), "Version ");
}

TEST_F(WelcomeWindowTest, TilesShowTheThumbnailNameAndPathAndTheCacheServesTheSecondShowing) {
  const QString cube = writeCube();
  // Just a path in the folder: no file is ever written there.
  const QString deleted = folder_.file("deleted.stl");
  WelcomeWindow& w = open({cube, deleted});
  EXPECT_TRUE(w.recentSection()->isVisible());
  EXPECT_TRUE(labelTexts(w).contains("Drop files anywhere to open them."));
  const QList<RecentTile*> tiles = w.tiles();
  ASSERT_EQ(tiles.size(), 2);
  // The thumbnail arrives through the event loop, hence the wait. The extra round of events after
  // it gives a late answer for the second tile the chance to show up before the test claims there
  // is none.
  ASSERT_TRUE(runEventsUntil([&] { return tiles[0]->hasThumbnail(); }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(tiles[1]->hasThumbnail()) << "a deleted file shows the placeholder";
  EXPECT_EQ(tiles[0]->toolTip(), cube);
  EXPECT_EQ(tiles[1]->toolTip(), deleted);
  EXPECT_EQ(tiles[0]->accessibleName(), "cube.stl");
  EXPECT_EQ(tiles[1]->accessibleName(), "deleted.stl");

  // The thumbnail's model colour shows in the middle of the tile; the
  // placeholder tile keeps its grey box there.
  const QImage drawn = tiles[0]->grab().toImage();
  const QColor middle = drawn.pixelColor(RecentTile::boxWidth / 2, RecentTile::boxHeight / 2);
  // Grey has nearly equal red and blue, so a lead of more than 60 for red tells the warm model
  // colour from the placeholder's box.
  EXPECT_GT(middle.red(), middle.blue() + 60) << middle.name().toStdString();
  EXPECT_EQ(cache_.renderCount(), 1) << "the missing file is never rendered";

  // The spy exists before the window is hidden, so an arrival during show() is counted too. The
  // test waits for the signal because hasThumbnail was already true after the first showing and
  // could not mark the second.
  QSignalSpy arrived(tiles[0], &RecentTile::thumbnailArrived);
  w.hide();
  w.show();
  ASSERT_TRUE(runEventsUntil([&] { return arrived.count() > 0; }));
  EXPECT_TRUE(tiles[0]->hasThumbnail());
  EXPECT_EQ(cache_.renderCount(), 1) << "the second showing renders nothing new";

  // A new list keeps the tile of a file that stays.
  recents_ = pathBytes({deleted, cube});
  w.loadRecents();
  // The cube moves from position 0 to position 1. Comparing pointers shows that the widget itself
  // was reused, not replaced by an equal one.
  EXPECT_EQ(w.tiles().at(1), tiles[0]);
}

// A recent file whose name is not UTF-8: its tile shows the name readably,
// renders the file it names and opens it by its own bytes.
TEST_F(WelcomeWindowTest, ATileOfANameThatIsNotUtf8ShowsItAndOpensItsBytes) {
  // The byte FF never occurs in valid UTF-8. The escape ends at the full stop, which is no
  // hexadecimal digit.
  const QByteArray odd = QFile::encodeName(folder_.path()) + "/odd\xff.stl";
  // The C function takes the name as bytes. A rename through QString would have to encode the
  // name, and this byte has no plain character to be encoded from.
  ASSERT_EQ(std::rename(QFile::encodeName(writeCube()).constData(), odd.constData()), 0);
  // The window starts with an empty list because open() takes text; the raw bytes are put in
  // afterwards and loadRecents makes the tile from them.
  WelcomeWindow& w = open({});
  recents_ = {odd};
  w.loadRecents();
  const QList<RecentTile*> tiles = w.tiles();
  ASSERT_EQ(tiles.size(), 1);
  ASSERT_TRUE(runEventsUntil([&] { return tiles[0]->hasThumbnail(); })) << "rendered from the real bytes";
  EXPECT_EQ(tiles[0]->accessibleName(), QStringLiteral("odd\uFFFD.stl"));
  EXPECT_EQ(tiles[0]->toolTip(), folder_.path() + QStringLiteral("/odd\uFFFD.stl"));
  saveShot(&w, QStringLiteral("welcome-tile-not-utf8.png"));
  QTest::mouseClick(tiles[0], Qt::LeftButton);
  // The comparison is by bytes: a tile that opened its displayed name would pass EF BF BD, the
  // UTF-8 form of U+FFFD, in place of FF and name a file that does not exist.
  EXPECT_EQ(opened_, QList<QByteArray>{odd});
}

TEST_F(WelcomeWindowTest, TabReachesTheTilesWhichShowTheFocusAndNoScrollArea) {
  WelcomeWindow& w = open({writeCube(), folder_.file("other.stl")});
  w.activateWindow();
  // QApplication::focusWidget is null while no window of the program is active, so the key presses
  // below need an active window.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w, testing::windowWaitMs));
  const QList<RecentTile*> tiles = w.tiles();
  ASSERT_EQ(tiles.size(), 2);
  const QRgb highlight = tiles[1]->palette().color(QPalette::Highlight).rgb();
  const QPoint topEdge(RecentTile::boxWidth / 2, 1);
  // The pixel must differ before the focus comes, otherwise the later match would prove nothing.
  // This tile's file was never written, so no thumbnail changes its look in between.
  EXPECT_NE(tiles[1]->grab().toImage().pixelColor(topEdge).rgb(), highlight);

  // Tab goes round the window's controls: the tiles among them, no scroll area.
  QList<QWidget*> stops;
  // Thirty presses are a fixed bound meant to go round at least once; a widget reached twice is
  // noted once.
  for (int i = 0; i < 30; ++i) {
    // Keys go to the focused widget, as from a real keyboard, or to the window while nothing has
    // the focus yet.
    QWidget* at = QApplication::focusWidget() ? QApplication::focusWidget() : &w;
    QTest::keyClick(at, Qt::Key_Tab);
    QWidget* now = QApplication::focusWidget();
    ASSERT_TRUE(now);
    EXPECT_FALSE(qobject_cast<QScrollArea*>(now)) << "a scroll area is a stop";
    if (!stops.contains(now)) stops.append(now);
  }
  EXPECT_TRUE(stops.contains(tiles[0]));
  EXPECT_TRUE(stops.contains(tiles[1]));

  // A focused tile draws a ring in the highlight colour.
  tiles[1]->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(tiles[1]->hasFocus());
  const QImage focused = tiles[1]->grab().toImage();
  EXPECT_EQ(focused.pixelColor(topEdge).rgb(), highlight);
  // A picture is saved only when the environment names a folder for it, so a normal run writes
  // none.
  const QString shots = qEnvironmentVariable("QUENLO_SCREENSHOTS");
  if (!shots.isEmpty()) w.grab().save(shots + QStringLiteral("/welcome-tile-focus.png"));
}

TEST_F(WelcomeWindowTest, ADragDrawsTheDashedBorderAndLeavingRemovesIt) {
  WelcomeWindow& w = open({});
  WelcomeDropZone* zone = w.dropZone();
  const QColor accent = zone->palette().color(QPalette::Highlight);
  // The left edge of the border: 10 inside the area, 3 wide.
  const auto accentOnEdge = [&] {
    const QImage image = zone->grab().toImage();
    int hits = 0, misses = 0;
    for (int y = 40; y < image.height() - 40; ++y) {
      const QColor c = image.pixelColor(WelcomeDropZone::borderInset + 1, y);
      (qAbs(c.red() - accent.red()) + qAbs(c.green() - accent.green()) +
               qAbs(c.blue() - accent.blue()) <
           40)
          ? ++hits
          : ++misses;
    }
    return std::pair{hits, misses};
  };
  // The accent must be absent from this column before the drag, so that later hits can come from
  // the border alone.
  EXPECT_EQ(accentOnEdge().first, 0);

  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(folder_.file("model.stl"))});
  // The event keeps a pointer to data, so data has to outlive it; the same event is sent a second
  // time before the drop.
  QDragEnterEvent enter(zone->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, {});
  QApplication::sendEvent(zone, &enter);
  // Qt sends moves and drops on to a widget only after it has accepted the enter event.
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_TRUE(zone->isTargeted());
  const auto [hits, misses] = accentOnEdge();
  // Both counts matter: a solid line would give no misses and a missing one no hits.
  EXPECT_GT(hits, 50) << "dashes";
  EXPECT_GT(misses, 50) << "gaps";

  QDragLeaveEvent leave;
  QApplication::sendEvent(zone, &leave);
  EXPECT_FALSE(zone->isTargeted());
  EXPECT_EQ(accentOnEdge().first, 0);

  // A drop anywhere in the area hands the files on.
  QApplication::sendEvent(zone, &enter);
  // The point lies 30 from the left and bottom edges, far from the middle, to show that the place
  // of the drop does not matter.
  QDropEvent drop(QPointF(30, zone->height() - 30), Qt::CopyAction, &data, Qt::LeftButton, {});
  QApplication::sendEvent(zone, &drop);
  EXPECT_FALSE(zone->isTargeted());
  EXPECT_EQ(dropped_, data.urls());
}

TEST_F(WelcomeWindowTest, BatchConvertFollowsTheBatchCommand) {
  // Disabled before the window is made, so the button has to take over the action's present state
  // as well as follow its later changes.
  batch_.setEnabled(false);
  WelcomeWindow& w = open({});
  EXPECT_FALSE(w.batchButton()->isEnabled());
  int runs = 0;
  QObject::connect(&batch_, &QAction::triggered, [&] { ++runs; });
  batch_.setEnabled(true);
  EXPECT_TRUE(w.batchButton()->isEnabled());
  QTest::mouseClick(w.batchButton(), Qt::LeftButton);
  EXPECT_EQ(runs, 1);
}

TEST_F(WelcomeWindowTest, TheBackgroundDragsTheWindow) {
  WelcomeWindow& w = open({});
  const QPoint before = w.pos();
  QWidget* background = w.emptyHint();
  const QPoint start = background->mapToGlobal(QPoint(10, 10));
  // Takes global positions and maps them to the widget at each call. The window moves during the
  // drag, so a local position worked out beforehand would be off by the distance already moved. A
  // move event carries no button of its own, just the ones held down.
  const auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
    QMouseEvent event(type, background->mapFromGlobal(global), global,
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, {});
    QApplication::sendEvent(background, &event);
  };
  send(QEvent::MouseButtonPress, start, Qt::LeftButton);
  send(QEvent::MouseMove, start + QPoint(40, 30), Qt::LeftButton);
  send(QEvent::MouseButtonRelease, start + QPoint(40, 30), Qt::NoButton);
  // The window system may carry out the move later, so events are run until the position changes;
  // the exact distance is checked after that.
  runEventsUntil([&] { return w.pos() != before; });
  EXPECT_EQ(w.pos(), before + QPoint(40, 30));
}

// With the application's delegate: the menu, the documents and the drops.
class WelcomeWithDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    delegate_ = std::make_unique<AppDelegate>(fixture_.settings(), fixture_.settings().store());
    // Has to come before a test shows the welcome or settings window, since it connects those
    // windows to the delegate.
    registerAuxiliaryWindows(*delegate_);
  }
  // The order counts: viewers are closed and given time to leave the document list, pending
  // deletions are carried out, and the welcome window is deleted while the delegate can still be
  // asked for it. The delegate goes last.
  void TearDown() override {
    // A QPointer turns null when its window is destroyed, so a window that went away with an
    // earlier one is passed over.
    for (const QPointer<ViewerWindow>& w : delegate_->documents().windows())
      if (w) w->close();
    runEventsUntil([&] { return delegate_->documents().windows().isEmpty(); });
    // Deletions asked for with deleteLater wait for an event loop, and none runs between tests, so
    // they are carried out here by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (QWidget* welcome = delegate_->welcomeWindow()) delete welcome;
    delegate_.reset();
  }
  // Gives null until the delegate has made the window, because qobject_cast passes null through;
  // the tests check that before using the pointer.
  WelcomeWindow* welcome() { return qobject_cast<WelcomeWindow*>(delegate_->welcomeWindow()); }

  testing::SettingsFixture fixture_;
  testing::FakePlatform platform_;
  testing::TemporaryFolder folder_;
  std::unique_ptr<AppDelegate> delegate_;
};

TEST_F(WelcomeWithDelegateTest, DroppingAnStlOpensAViewerAndHidesTheWelcomeWindow) {
  EXPECT_TRUE(delegate_->menu().action(Command::welcome)->isEnabled());
  delegate_->showWelcome();
  ASSERT_TRUE(welcome());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(welcome(), testing::windowWaitMs));
  EXPECT_TRUE(welcome()->emptyHint()->isVisible());
  const QRect area = welcome()->screen()->availableGeometry();
  // Centres are whole pixels, so an odd width or height can shift each by one; a total of 2 across
  // both axes is allowed.
  EXPECT_LE((welcome()->frameGeometry().center() - area.center()).manhattanLength(), 2)
      << "centred";

  const QString cube = QString::fromStdString(
      mesh::DemoModels::write(mesh::DemoModel::calibrationCube, folder_.path().toStdString(),
                              mesh::DemoFileFormat::stlBinary, "dropped")
          .string());
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(cube)});
  WelcomeDropZone* zone = welcome()->dropZone();
  QDragEnterEvent enter(zone->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, {});
  QApplication::sendEvent(zone, &enter);
  QDropEvent drop(zone->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, {});
  QApplication::sendEvent(zone, &drop);
  ASSERT_TRUE(runEventsUntil([&] { return !delegate_->documents().windows().isEmpty(); }));
  EXPECT_FALSE(welcome()->isVisible());

  // Shown again, the window lists the file as recent.
  WelcomeWindow* first = welcome();
  delegate_->showWelcome();
  EXPECT_EQ(welcome(), first) << "made once and kept";
  ASSERT_TRUE(QTest::qWaitForWindowExposed(welcome(), testing::windowWaitMs));
  // The drop itself put the file on the list: the settings of this test began without a recent
  // file.
  ASSERT_EQ(welcome()->tiles().size(), 1);
  EXPECT_TRUE(welcome()->tiles()[0]->path().endsWith("/dropped.stl"));
}

// ZIP archives dropped on the welcome window go to the loader like model
// files: one viewer window opens with a tab for each, the model of the one
// and the failure of the other, and the welcome window goes away.
TEST_F(WelcomeWithDelegateTest, DroppedZipArchivesOpenTheirModelOrShowTheirFailure) {
  delegate_->showWelcome();
  ASSERT_TRUE(welcome());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(welcome(), testing::windowWaitMs));
  const std::filesystem::path stl = mesh::DemoModels::write(
      mesh::DemoModel::calibrationCube, folder_.path().toStdString(), mesh::DemoFileFormat::stlBinary, "cube");
  std::ifstream in(stl, std::ios::binary);
  // Stream buffer iterators copy each byte unchanged; formatted reading would skip bytes that look
  // like white space.
  const std::string cubeBytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto write = [&](const QString& name, const std::vector<uint8_t>& bytes) {
    const QString path = folder_.file(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    return path;
  };
  // The mixed case of the extension is part of the test: the archive has to be recognised
  // regardless of it.
  const QString withModel = write(QStringLiteral("Bracket.Zip"), test::zipArchive({{"cube.stl", cubeBytes}}));
  const QString empty = write(QStringLiteral("empty.zip"), test::zipArchive({}));

  WelcomeWindow* w = welcome();
  // dropFiles gets the window, not the zone, so the zone's centre is given in window coordinates.
  const QPoint at = welcome()->dropZone()->mapTo(w, welcome()->dropZone()->rect().center());
  EXPECT_TRUE(testing::dropFiles(w, at, {withModel, empty}));
  ASSERT_TRUE(runEventsUntil([&] { return delegate_->documents().documents().size() == 2u; }));
  EXPECT_FALSE(welcome()->isVisible());
  ASSERT_EQ(delegate_->documents().windows().size(), 1);
  ViewerWindow* viewer = delegate_->documents().windows().first();
  ModelDocument* zipped = delegate_->documents().documents()[0];
  ModelDocument* failed = delegate_->documents().documents()[1];
  EXPECT_EQ(viewer->currentDocument(), failed) << "the last one opened is shown";
  // A document is listed as soon as it is opened, while its model is still loading, so each result
  // needs a wait of its own.
  ASSERT_TRUE(runEventsUntil([&] { return zipped->model().isReady(); }));
  EXPECT_EQ(zipped->model().loaded()->archiveEntry, std::optional<std::string>("cube.stl"));
  ASSERT_TRUE(runEventsUntil([&] { return failed->model().content().kind == ViewerContent::Kind::failed; }));
  EXPECT_EQ(failed->model().content().title, QStringLiteral("No model in this ZIP archive"));
  EXPECT_EQ(failed->model().content().message, QStringLiteral("The ZIP archive contains no STL, OBJ, PLY or 3MF model."));
  ViewerView* view = viewer->viewOf(failed);
  ASSERT_TRUE(runEventsUntil([&] { return view->isFailurePanelVisible(); }));
  // The visible stage in the viewer's coordinates; a label whose text reaches outside it would be
  // cut off.
  const QRect stage(view->stage()->mapTo(viewer, QPoint(0, 0)), view->stage()->size());
  EXPECT_TRUE(test::showsWholeText(*view->failureTitleLabel(), stage));
  EXPECT_TRUE(test::showsWholeText(*view->failureMessageLabel(), stage));
}

TEST_F(WelcomeWithDelegateTest, CtrlOReachesFileOpen) {
  delegate_->showWelcome();
  ASSERT_TRUE(welcome());
  welcome()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(welcome(), testing::windowWaitMs));
  // Cleared before each trigger, so the title found afterwards can only come from that trigger and
  // not from the one before.
  platform_.dialogs.lastOpen = {};
  QTest::keyClick(welcome(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(platform_.dialogs.lastOpen.title, "Open");
  platform_.dialogs.lastOpen = {};
  QTest::mouseClick(welcome()->openButton(), Qt::LeftButton);
  EXPECT_EQ(platform_.dialogs.lastOpen.title, "Open");
}

// A recent file deleted since: its tile reports the failure in an alert and
// opens nothing. The open dialog offers every file too, and a file of
// another format gets its own tab with its advice.
TEST_F(WelcomeWithDelegateTest, ADeletedRecentTileShowsTheAlertAndTheOpenDialogTakesAnyFile) {
  const QString deleted = folder_.file(QStringLiteral("deleted.stl"));
  // An empty file is enough: it has to exist when it is opened and so enter the recent files. It
  // is removed once its viewer has closed.
  QFile(deleted).open(QIODevice::WriteOnly);
  ASSERT_TRUE(delegate_->documents().openFile(deleted));
  for (const QPointer<ViewerWindow>& w : delegate_->documents().windows())
    if (w) w->close();
  ASSERT_TRUE(runEventsUntil([&] { return delegate_->documents().windows().isEmpty(); }));
  ASSERT_TRUE(QFile::remove(deleted));

  delegate_->showWelcome();
  ASSERT_TRUE(welcome());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(welcome(), testing::windowWaitMs));
  ASSERT_EQ(welcome()->tiles().size(), 1);
  platform_.alerts.errors.clear();
  QTest::mouseClick(welcome()->tiles()[0], Qt::LeftButton);
  ASSERT_EQ(platform_.alerts.errors.size(), 1);
  // The two invisible characters inside the quotes are Unicode isolates; they keep a right-to-left
  // file name from rearranging the sentence around it.
  EXPECT_EQ(platform_.alerts.errors[0], QStringLiteral("The file \u201C\u2068deleted.stl\u2069\u201D couldn't be opened."));
  EXPECT_EQ(platform_.alerts.errorDetails[0], QStringLiteral("No such file or directory"));
  EXPECT_TRUE(delegate_->documents().documents().empty());
  EXPECT_TRUE(welcome()->isVisible());

  const QString step = folder_.file(QStringLiteral("part.step"));
  {
    // The inner block closes the file, so its bytes are on disk before the dialog's answer is
    // opened.
    QFile file(step);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("ISO-10303-21;\nHEADER;\nENDSEC;\n");
  }
  platform_.dialogs.openAnswer = {step, folder_.path()};
  delegate_->openDocument();
  ASSERT_EQ(platform_.dialogs.lastOpen.filters.size(), 2u);
  EXPECT_EQ(nameFilterText(platform_.dialogs.lastOpen.filters[0], false),
            QStringLiteral("3D Models (*.stl *.obj *.ply *.3mf *.zip)"));
  EXPECT_EQ(nameFilterText(platform_.dialogs.lastOpen.filters[1]), QStringLiteral("All Files (*)"));
  ASSERT_EQ(delegate_->documents().documents().size(), 1u);
  ModelDocument* document = delegate_->documents().documents().front();
  ASSERT_TRUE(runEventsUntil([&] { return document->model().content().kind == ViewerContent::Kind::failed; }));
  EXPECT_EQ(document->model().content().title, QStringLiteral("STEP files aren't supported"));
  // The folder chosen beside it is reported.
  ASSERT_EQ(platform_.alerts.errors.size(), 2);
  // Index 1, because the alert of the deleted tile is still at index 0.
  EXPECT_EQ(platform_.alerts.errorDetails[1], QStringLiteral("It is a folder, not a file."));
}

// The files of one open dialog answer that cannot be opened share one
// alert; a drop of such files opens nothing and says nothing.
TEST_F(WelcomeWithDelegateTest, OneDialogAnswerGivesOneAlertAndADropNone) {
  platform_.dialogs.openAnswer = {folder_.file("gone-1.stl"), folder_.path(), folder_.file("gone-2.stl")};
  delegate_->openDocument();
  ASSERT_EQ(platform_.alerts.errors.size(), 1);
  EXPECT_EQ(platform_.alerts.errors[0], QLocale().toString(3) + QStringLiteral(" files couldn't be opened."));
  // One line for each of the three paths, and so two line breaks between them.
  EXPECT_EQ(platform_.alerts.errorDetails[0].count(u'\n'), 2);
  EXPECT_TRUE(platform_.alerts.errorDetails[0].contains(QStringLiteral("It is a folder, not a file.")));

  QMimeData data;
  QList<QUrl> urls;
  for (int i = 0; i < 100; ++i) urls << QUrl::fromLocalFile(folder_.file(QStringLiteral("dropped-%1.stl").arg(i)));
  data.setUrls(urls);
  // The drop counts as handled although none of its hundred files exists. The alert count stays at
  // 1, the one from the dialog.
  EXPECT_TRUE(handleModelDrop(data));
  EXPECT_EQ(platform_.alerts.errors.size(), 1);
  EXPECT_TRUE(delegate_->documents().documents().empty());
}

TEST_F(WelcomeWithDelegateTest, SettingsChangesReachOpenViewersAtOnce) {
  const QString cube = QString::fromStdString(
      mesh::DemoModels::write(mesh::DemoModel::calibrationCube, folder_.path().toStdString(),
                              mesh::DemoFileFormat::stlBinary, "cube")
          .string());
  ModelDocument* document = delegate_->documents().openModelFile(cube);
  ASSERT_TRUE(document);
  ViewerWindow* viewer = delegate_->documents().windowOf(document);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer, testing::windowWaitMs));
  ViewerView* view = viewer->viewOf(document);
  ASSERT_TRUE(runEventsUntil([&] {
    return document->model().isReady() && view->viewport() && view->viewport()->isVisible() &&
           view->viewport()->view()->isSceneShown();
  }));
  EXPECT_EQ(viewer->subtitle(), "20.00 × 20.00 × 20.00 mm");
  // Reads the middle pixel of a freshly grabbed frame. Pending events run first, so that a changed
  // setting or a finished upload has reached the view.
  const auto centre = [&] {
    QCoreApplication::processEvents();
    const QImage frame = view->viewport()->view()->grabFramebuffer();
    return frame.pixelColor(frame.width() / 2, frame.height() / 2);
  };
  // The scene shows before the model's upload has reached a frame.
  ASSERT_TRUE(runEventsUntil([&] {
    const QColor c = centre();
    return c.red() > c.blue() + 60;
  })) << "the model is drawn orange";

  delegate_->showSettings();
  // The window may not be active yet at this point. The loop below asks again and falls back on
  // searching the top-level windows, so the test does not depend on activation.
  auto* settings = qobject_cast<SettingsWindow*>(QApplication::activeWindow());
  ASSERT_TRUE(runEventsUntil([&] {
    settings = qobject_cast<SettingsWindow*>(QApplication::activeWindow());
    for (QWidget* top : QApplication::topLevelWidgets())
      if (!settings) settings = qobject_cast<SettingsWindow*>(top);
    return settings && settings->isVisible();
  }));
  // Every control lies inside the window at its first size.
  for (QWidget* child : settings->findChildren<QWidget*>()) {
    if (!child->isVisible()) continue;
    EXPECT_TRUE(settings->rect().contains(QRect(child->mapTo(settings, QPoint()), child->size())))
        << child->metaObject()->className();
  }
  // Picks an entry through the popup, as a user does. Setting the index from code would not emit
  // the combo box's activated signal and could pass by the path under test.
  const auto choose = [](QComboBox* picker, const QString& text) {
    picker->showPopup();
    QAbstractItemView* list = picker->view();
    const QModelIndex index = list->model()->index(picker->findText(text), 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
  };
  choose(settings->unitsPicker(), "Inches");
  // 20 mm divided by 25.4 is 0.787 in. There is no wait before this check, so the subtitle must
  // change within the click itself.
  EXPECT_EQ(viewer->subtitle(), "0.787 × 0.787 × 0.787 in") << "at once";

  choose(settings->modelColorPicker(), "Blue");
  ASSERT_TRUE(runEventsUntil([&] {
    const QColor c = centre();
    return c.blue() > c.red() + 60;
  })) << "the model is drawn blue";

  // One settings window, kept where it was left.
  settings->move(settings->pos() + QPoint(37, 23));
  // Read back after the move, so the comparison is with where the window really went.
  const QPoint left = settings->pos();
  settings->close();
  delegate_->showSettings();
  int count = 0;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (qobject_cast<SettingsWindow*>(top)) ++count;
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(settings->isVisible());
  EXPECT_EQ(settings->pos(), left);
  // TearDown removes the viewers and the welcome window but not this one, so the test deletes it
  // while the delegate is still alive.
  delete settings;
}

}  // namespace
}  // namespace quenlo::app
