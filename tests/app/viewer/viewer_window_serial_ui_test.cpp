// The viewer window in a real window: documents and tabs, the menu with its
// keys and enabling, drops, saving images, the print report and the folder.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QImage>
#include <QMenuBar>
#include <QMimeData>
#include <QSettings>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTabBar>
#include <QToolButton>
#include <QTabWidget>
#include <QTest>

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>

#include "app/app_delegate.h"
#include "app/base/app_settings.h"
#include "app/base/build_config.h"
#include "app/base/work_runner.h"
#include "app/main_menu.h"
#include "app/viewer/document_controller.h"
#include "app/viewer/inspector_view.h"
#include "app/viewer/model_document.h"
#include "app/viewer/model_drop.h"
#include "app/viewer/viewer_view.h"
#include "app/viewer/viewer_toolbar.h"
#include "app/viewer/viewer_window.h"
#include "label_text_checks.h"
#include "zip_fixtures.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/mesh_load_error.h"
#include "render/gl/gpu_service.h"
#include "render/gl/opengl_setup.h"
#include "render/gl/render_context.h"
#include "tests/app/app_test_support.h"
#include "tests/app/display_sync.h"
#include "tests/app/fake_platform_services.h"
#include "tests/app/viewer_test_support.h"
#include "tests/render/widget_gl_application.h"

// The D-Bus library never frees the session-bus connection of Qt's platform
// integration; that block is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quenlo::app {
namespace {

using testing::saveShot;

using testing::FakePlatform;
using testing::Gate;
using testing::loadedModelOf;
using testing::meshOf;
using testing::runEventsUntil;
using testing::square;
using testing::syncWithDisplay;
using testing::TemporaryFolder;

// The variable matters only for its initializer: the call registers the environment during static
// initialization, before main runs the tests. Googletest takes ownership of the object and deletes
// it, so it must not be deleted here.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new render::testing::WidgetGlApplication("quenlo-app-ui-test"));

// The macro has to expand to a string literal, since the two parts are joined by literal
// concatenation. Tests copy this sample into their own folder and work on the copy, so the sample
// itself is only read.
const char* const cubeStl = QUENLO_SOURCE_DIR "/samples/calibration_cube.stl";

// QFile::copy refuses to overwrite, so an existing target is removed first; a target that does not
// exist is no error. The repair test relies on this when it puts a cube over its broken file. A
// failed ASSERT here leaves only this helper, and the calling test goes on.
void copyFile(const QString& from, const QString& to) {
  QFile::remove(to);
  ASSERT_TRUE(QFile::copy(from, to));
}

// The file is closed, and its buffer flushed, when the QFile goes out of scope, so the bytes can
// be read by path as soon as the helper returns.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// This makes a deep copy, so the result may outlive the vector. The length is passed explicitly
// because archives contain zero bytes, at which a C string would end.
QByteArray bytesOf(const std::vector<uint8_t>& data) {
  return QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
}

// The viewport has drawn a frame (asked for here) since the document's mesh
// became resident.
bool modelDrawn(ViewerView* view, ModelDocument* document, std::optional<int>& framesAtResident) {
  // Meant to be polled: the caller keeps framesAtResident between calls and starts with it empty.
  // If the mesh is first seen resident at frame count 7, the call stores 7 and returns false; a
  // later call returns true once the count is 8 or more. A frame counted before residency
  // therefore never passes for a picture of the model.
  if (!document->model().isReady() || !view->viewport()) return false;
  render::ViewportRenderer* renderer = document->model().controller()->renderer();
  const int frames = view->viewport()->view()->framesEncoded();
  if (!framesAtResident) {
    if (renderer && renderer->isResident(document->model().loaded()->mesh.get())) {
      framesAtResident = frames;
      // A view in which nothing changes need not paint again, so the count might stay at the
      // stored value and the poll would run out of time. The update asks for the one further frame
      // that is needed.
      view->viewport()->view()->update();
    }
    return false;
  }
  return frames > *framesAtResident;
}

// Fixture around one AppDelegate. start() must come before documents(), window(), action() and
// open(), because they all go through delegate_, which is null until then. After closeAll() it is
// null again, and documents, views and actions obtained earlier must no longer be used.
class ViewerWindowTest : public ::testing::Test {
 protected:
  // Googletest calls this after a failed ASSERT too, so windows do not stay open into the next
  // test. If the test has already closed everything, or never called start(), closeAll() returns
  // at once.
  void TearDown() override { closeAll(); }

  // A delegate over the fixture's settings; `services` replace the loader.
  AppDelegate& start(ViewerServices services = {}) {
    delegate_ = std::make_unique<AppDelegate>(fixture_.settings(), fixture_.settings().store(),
                                              std::move(services));
    return *delegate_;
  }
  DocumentController& documents() { return delegate_->documents(); }
  // Gives the first window, or null when there is none or it has been deleted. That is enough
  // here, since files opened one after another become tabs of the same window.
  ViewerWindow* window() {
    const auto& windows = documents().windows();
    return windows.isEmpty() ? nullptr : windows.first().data();
  }
  QAction* action(Command c) { return delegate_->menu().action(c); }

  // Opens a file and makes its window ready for keyboard input, but does not wait for the model:
  // the document returned may still be loading, so call waitReady() before looking at its content.
  // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
  ModelDocument* open(const QString& path) {
    ModelDocument* document = documents().openModelFile(path);
    if (ViewerWindow* w = window()) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(w, testing::windowWaitMs));
      // Qt matches shortcuts against the active window, so without this step the key clicks sent
      // by the tests could miss their menu actions.
      w->activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(w, testing::windowWaitMs));
    }
    return document;
  }
  // Waits for the end of loading, not for success: a failed load ends the wait as well. Tests that
  // need a model check isReady() afterwards, and those that want the failure check the content's
  // kind.
  void waitReady(ModelDocument* document) {
    ASSERT_TRUE(document);
    ASSERT_TRUE(runEventsUntil([&] { return document->model().content().kind != ViewerContent::Kind::loading; }));
  }
  void closeAll() {
    // Allows a second call, as when a test closes everything itself and TearDown follows.
    if (!delegate_) return;
    for (const QPointer<ViewerWindow>& w : documents().windows())
      if (w) w->close();
    runEventsUntil([&] { return documents().windows().isEmpty(); });
    // Objects handed to deleteLater() wait for control to return to their event loop, which need
    // not happen within a test body. Delivering their events here destroys them while the delegate
    // still exists; the delegate goes last.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delegate_.reset();
  }
  // The texts are those the tabs display, so a long name comes back shortened. The window is
  // looked up again on each pass, and the list is empty when there is no window.
  QStringList tabTitles() {
    QStringList titles;
    for (int i = 0; window() && i < window()->tabs()->count(); ++i) titles << window()->tabs()->tabText(i);
    return titles;
  }

  // Members are destroyed in reverse order of declaration. The delegate stands last so that it
  // goes first, while the settings it was built over, the platform fake and the folder of model
  // files are still there.
  testing::SettingsFixture fixture_;
  // Tests read from this what the application asked of the clipboard, the desktop, the alerts and
  // the dialogs, and set the answers it gets, such as the file chosen in the save dialog.
  FakePlatform platform_;
  TemporaryFolder folder_;
  std::unique_ptr<AppDelegate> delegate_;
};

// A loader that throws or gives a cube, after an optional gate.
struct ScriptedLoader {
  // Null means that loads are not held up. With a gate, a test can wait for arrived() and then
  // examine the loading state for as long as it likes before it calls open().
  std::shared_ptr<Gate> gate;
  // The flags are behind shared pointers because services() copies the whole struct into the
  // loader: a test that sets a flag after start() still reaches that copy. They are atomic because
  // loads run on another thread while the test handles events.
  std::shared_ptr<std::atomic<bool>> fail = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> colors = std::make_shared<std::atomic<bool>>(false);

  ViewerServices services() const {
    ViewerServices s;
    // Capturing *this by value lets the loader outlive the ScriptedLoader it came from, which may
    // be a temporary, as in ScriptedLoader().services().
    s.loader = [*this](const std::filesystem::path&, const mesh::LoadOptions&,
                       const std::function<void(double)>&,
                       const std::function<bool()>&) -> std::shared_ptr<const mesh::LoadedModel> {
      // The gate comes before the flags, so a flag set while a load is held still decides how that
      // load ends.
      if (gate) gate->wait();
      if (*fail) throw mesh::MeshLoadError::corrupt("test");
      std::vector<float> p = square(0, 0, 10, 0);
      const std::vector<float> top = square(0, 0, 10, 20);
      p.insert(p.end(), top.begin(), top.end());
      auto box = meshOf(p);
      // The coloured mesh is rebuilt from the plain one's positions, triangle count and bounds, so
      // the two differ only in having file colours. The menu test uses this to tell when Use File
      // Colors becomes enabled.
      if (*colors)
        box = mesh::Mesh::make(box->positions, box->triangleCount, box->bounds,
                               std::vector<uint32_t>(4, 0xFF00FF00));
      return loadedModelOf(box);
    };
    return s;
  }
};

// --- the window ------------------------------------------------------------------

// The window system writes " — Quenlo for Linux" after the title: a name
// with right-to-left letters is isolated so it cannot turn the whole title
// around; any other name stands as it is.
TEST_F(ViewerWindowTest, TitleIsolatesANameOnlyWhenItHoldsRightToLeftLetters) {
  start();
  // U+2068 opens an isolate that takes its direction from its first strong letter, and U+2069
  // closes it. In the third case the name begins with Latin letters and has Hebrew ones later: the
  // whole name is wrapped, not just the Hebrew part. The first case shows that brackets and digits
  // alone bring no isolation.
  const struct {
    QString name;
    QString title;
  } cases[] = {
      {QStringLiteral("bracket (v2).stl"), QStringLiteral("bracket (v2).stl")},
      {QStringLiteral("\u0645\u0644\u0641.stl"), QStringLiteral("\u2068\u0645\u0644\u0641.stl\u2069")},
      {QStringLiteral("part \u05d7\u05dc\u05e7.stl"), QStringLiteral("\u2068part \u05d7\u05dc\u05e7.stl\u2069")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    const QString path = folder_.file(c.name);
    copyFile(QString::fromUtf8(cubeStl), path);
    ModelDocument* document = open(path);
    waitReady(document);
    // The window title belongs to the current tab, and the files of earlier cases stay open in
    // theirs, so the new document has to be the current one before the title is read.
    ASSERT_TRUE(runEventsUntil([&] { return window()->currentDocument() == document; }));
    EXPECT_EQ(window()->windowTitle(), c.title);
  }
}

TEST_F(ViewerWindowTest, CubeOpensWithTitleSubtitleAndModelPixels) {
  start();
  const QString path = folder_.file(QStringLiteral("calibration_cube.stl"));
  copyFile(QString::fromUtf8(cubeStl), path);
  ModelDocument* document = open(path);
  waitReady(document);
  ASSERT_TRUE(document->model().isReady());
  ViewerWindow* w = window();
  EXPECT_EQ(w->windowTitle(), QStringLiteral("calibration_cube.stl"));
  EXPECT_EQ(w->subtitle(), QStringLiteral("20.00 × 20.00 × 20.00 mm"));
  EXPECT_EQ(w->size(), QSize(1100, 720));
  // At least 640 x 440, and wide enough for the stage beside the inspector.
  EXPECT_EQ(w->minimumSize(), QSize(std::max(640, ViewerView::minimumWidthWithInspector()), 440));
  // With a single document the tab bar is hidden; the test with two documents expects it to
  // appear.
  EXPECT_TRUE(w->tabs()->tabBar()->isHidden());

  ViewerView* view = w->viewOf(document);
  std::optional<int> resident;
  // A loaded model is not yet a drawn one: the mesh must reach the GPU and a frame must follow.
  // Reading pixels before that could find an empty stage.
  ASSERT_TRUE(runEventsUntil([&] { return modelDrawn(view, document, resident); }));
  const QImage frame = view->viewport()->view()->grabFramebuffer();
  // The orange model colour is in the middle of the view.
  const QColor centre = frame.pixelColor(frame.width() / 2, frame.height() / 2);
  // The bounds are loose on purpose, because shading changes the exact colour. Much red with
  // little blue is enough to tell the orange model from a neutral background.
  EXPECT_GT(centre.red(), 150);
  EXPECT_LT(centre.blue(), 120);

  // Inches change the subtitle at once.
  action(Command::inches)->trigger();
  // The cube's 20 mm divided by 25.4 gives 0.787 in, shown with three decimals where millimetres
  // have two.
  EXPECT_EQ(w->subtitle(), QStringLiteral("0.787 × 0.787 × 0.787 in"));

  // At the smallest window the viewport stays beside the inspector, not
  // over its rows, and the column keeps its minimum width.
  w->resize(w->minimumSize());
  ASSERT_TRUE(syncWithDisplay(w));
  // A resize request may be changed or delayed by the window system. The geometry checks below
  // mean something only if the window really has its minimum size.
  ASSERT_EQ(w->size(), w->minimumSize());
  ASSERT_TRUE(view->inspector()->isVisible());
  EXPECT_GE(view->inspector()->width(), InspectorView::minimumWidth);
  EXPECT_GE(view->stage()->width(), ViewerView::stageMinimumWidth);
  // Stage and inspector are compared in the coordinates of their common parent. QRect::right() is
  // left plus width minus one, so two panes that merely touch still pass and an overlap fails.
  EXPECT_LE(view->stage()->geometry().right(), view->inspector()->geometry().left());
  EXPECT_LE(view->inspector()->geometry().right(), view->splitter()->width());
  saveShot(w, QStringLiteral("quenlo-minimum-inspector.png"));

  // Hovering each toolbar button leaves the size in the status bar.
  const QString subtitle = w->subtitle();
  // The size label is found by its text, since the window offers no accessor for it. The text is
  // read afresh just before, because the switch to inches has changed it.
  QLabel* shown = nullptr;
  for (QLabel* label : w->statusBar()->findChildren<QLabel*>())
    if (label->text() == subtitle) shown = label;
  ASSERT_NE(shown, nullptr);
  for (QToolButton* button : w->toolbar()->findChildren<QToolButton*>()) {
    // Buttons that the toolbar does not show at this width cannot be hovered by a user either.
    if (!button->isVisible()) continue;
    QTest::mouseMove(button);
    // The status tip event is sent by hand, so the outcome does not depend on whether the
    // simulated mouse move produces one. By default a main window shows such a tip as a temporary
    // status bar message, which hides the ordinary labels. Hence the checks below that the size
    // label stays visible and that no message is set.
    QStatusTipEvent tip(button->defaultAction() ? button->defaultAction()->statusTip() : button->statusTip());
    QApplication::sendEvent(button, &tip);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown->isVisible()) << button->text().toStdString();
    EXPECT_EQ(shown->text(), subtitle);
    EXPECT_TRUE(w->statusBar()->currentMessage().isEmpty()) << w->statusBar()->currentMessage().toStdString();
  }
}

TEST_F(ViewerWindowTest, OneDocumentPerPathAndRecentDocuments) {
  start();
  const QString a = folder_.file(QStringLiteral("a.stl"));
  const QString b = folder_.file(QStringLiteral("b.stl"));
  copyFile(QString::fromUtf8(cubeStl), a);
  copyFile(QString::fromUtf8(cubeStl), b);
  ModelDocument* first = open(a);
  ModelDocument* second = open(b);
  EXPECT_EQ(tabTitles(), (QStringList{"a.stl", "b.stl"}));
  EXPECT_FALSE(window()->tabs()->tabBar()->isHidden());
  EXPECT_EQ(window()->currentDocument(), second);
  // The same file by another spelling selects its tab.
  EXPECT_EQ(open(folder_.path() + QStringLiteral("/./a.stl")), first);
  // The path spelled with "/./" names the same file, so no third document appears and the existing
  // tab becomes current.
  EXPECT_EQ(window()->currentDocument(), first);
  EXPECT_EQ(documents().documents().size(), 2u);
  // Ctrl+W closes the current tab only.
  QTest::keyClick(window(), Qt::Key_W, Qt::ControlModifier);
  EXPECT_EQ(tabTitles(), QStringList{"b.stl"});
  // Opening a.stl again after its tab was closed makes a new document and moves the path to the
  // front of the recent list, so the expected order is a, b although b was opened after a the
  // first time.
  first = open(a);
  // Recent documents are kept as the bytes of the canonical path. The expected values go through
  // the same two steps, or they would differ wherever the temporary folder is reached through a
  // symbolic link.
  const QByteArray ca = QFile::encodeName(QFileInfo(a).canonicalFilePath());
  const QByteArray cb = QFile::encodeName(QFileInfo(b).canonicalFilePath());
  EXPECT_EQ(documents().recentDocuments(), (QList<QByteArray>{ca, cb}));

  // Twelve new paths on top of the two already listed make fourteen, and the list keeps the ten
  // newest: m11 comes first and m2 last, so m1, m0, a and b have dropped out.
  for (int i = 0; i < 12; ++i) {
    const QString extra = folder_.file(QStringLiteral("m%1.stl").arg(i));
    copyFile(QString::fromUtf8(cubeStl), extra);
    documents().openModelFile(extra);
  }
  const QList<QByteArray> recent = documents().recentDocuments();
  ASSERT_EQ(recent.size(), 10);
  EXPECT_TRUE(recent.first().endsWith("/m11.stl"));
  EXPECT_TRUE(recent.last().endsWith("/m2.stl"));
}

TEST_F(ViewerWindowTest, ClosingATabWhileLoadingStopsTheLoader) {
  // Shared by the test and the loader, which runs on another thread and is copied into the
  // services.
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  ViewerServices services;
  services.loader = [stopped](const std::filesystem::path&, const mesh::LoadOptions&,
                              const std::function<void(double)>&,
                              const std::function<bool()>& isCancelled)
      -> std::shared_ptr<const mesh::LoadedModel> {
    while (!isCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    *stopped = true;
    // A loader has to return a model or throw. This error is how it reports that it stopped
    // because it was asked to.
    throw mesh::MeshLoadError::cancelled();
  };
  start(services);
  const QString a = folder_.file(QStringLiteral("a.stl"));
  const QString b = folder_.file(QStringLiteral("b.stl"));
  copyFile(QString::fromUtf8(cubeStl), a);
  copyFile(QString::fromUtf8(cubeStl), b);
  open(a);
  ModelDocument* second = open(b);
  // The QPointer turns null when the view is deleted, which the end of the test waits for; a plain
  // pointer could not show that.
  QPointer<ViewerView> view = window()->viewOf(second);
  EXPECT_TRUE(view->isLoadingCardVisible());
  EXPECT_EQ(view->loadingText(), QStringLiteral("Opening \u2068b.stl\u2069…"));
  // Emits the signal that the tab's close button would send. The view sits inside a page widget,
  // and indexOf() knows only the pages, hence the parent.
  window()->tabs()->tabCloseRequested(window()->tabs()->indexOf(view->parentWidget()));
  ASSERT_TRUE(runEventsUntil([&] { return stopped->load(); }));
  EXPECT_EQ(tabTitles(), QStringList{"a.stl"});
  EXPECT_EQ(documents().documents().size(), 1u);
  EXPECT_TRUE(runEventsUntil([&] {
    // The view may be waiting in deleteLater(), so each poll delivers the pending deletions before
    // it looks at the pointer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return view.isNull();
  }));
}

TEST_F(ViewerWindowTest, CorruptFileShowsTheFailureAndTryAgainShowsTheRepairedModel) {
  start();
  const QString path = folder_.file(QStringLiteral("part.stl"));
  // An ASCII STL that breaks off after two of a vertex's three coordinates, so the loader must
  // report a failure rather than a model.
  writeFile(path, "solid x\nfacet normal 0 0 1\nouter loop\nvertex 1 2\n");
  ModelDocument* document = open(path);
  waitReady(document);
  ViewerView* view = window()->viewOf(document);
  ASSERT_EQ(document->model().content().kind, ViewerContent::Kind::failed);
  EXPECT_TRUE(view->isFailurePanelVisible());
  EXPECT_EQ(view->failureTitle(), document->model().content().title);
  EXPECT_EQ(view->failureMessage(), document->model().content().message);
  EXPECT_TRUE(view->failureTitle().contains(QStringLiteral("“\u2068part.stl\u2069”")));

  copyFile(QString::fromUtf8(cubeStl), path);
  QTest::mouseClick(view->retryButton(), Qt::LeftButton);
  // This waits for isReady() and not with waitReady(): right after the click the old failed state
  // could still be in place, and waitReady() takes that for the end of the load.
  ASSERT_TRUE(runEventsUntil([&] { return document->model().isReady(); }));
  EXPECT_FALSE(view->isFailurePanelVisible());
  EXPECT_EQ(window()->subtitle(), QStringLiteral("20.00 × 20.00 × 20.00 mm"));
}

// Every label of the failure panel (and of the loading card) shows its whole
// text in the window at its minimum size, its default size and a wide size.
// Real files where the loader makes the error from a file built here; the
// rest come from a loader that throws them.
TEST_F(ViewerWindowTest, FailurePanelAndLoadingCardShowTheirWholeTexts) {
  // 196 letters and the four of ".stl" make 200 characters, far too long for a title or a loading
  // card, yet below the 255 bytes that common Linux file systems allow for a name.
  const QString longName = QString(196, QLatin1Char('n')) + QStringLiteral(".stl");
  auto thrown = std::make_shared<std::map<std::string, mesh::MeshLoadError>>(std::map<std::string, mesh::MeshLoadError>{
      {"random.stl", mesh::MeshLoadError::corrupt(
                         "binary STL size does not match its triangle count (read 96 of 98 bytes)")},
      {"locked.stl", mesh::MeshLoadError::io("Permission denied", true)},
      {"big.stl", mesh::MeshLoadError::tooLarge(60'000'000, 50'000'000)},
      {longName.toStdString(), mesh::MeshLoadError::corrupt("ZIP: invalid entry CRC")},
  });
  auto gate = std::make_shared<Gate>();
  ViewerServices services;
  services.loader = [thrown, gate, longName](const std::filesystem::path& file, const mesh::LoadOptions& options,
                                             const std::function<void(double)>& progress,
                                             const std::function<bool()>& isCancelled)
      -> std::shared_ptr<const mesh::LoadedModel> {
    const std::string name = file.filename().string();
    // Only the long name is held back, so its loading card can be examined at leisure. The other
    // cases run straight through to their failure.
    if (name == longName.toStdString()) gate->wait();
    // Files listed in the map fail by name, and their content is never read. Any other file goes
    // to the real loader, so its error text is the one users would see.
    if (const auto found = thrown->find(name); found != thrown->end()) throw found->second;
    return mesh::MeshLoader::load(mesh::MeshSource::file(file), options, progress, isCancelled);
  };
  start(std::move(services));

  // A well-formed PLY with three vertices and no faces: it can be read, but it has no triangle to
  // display.
  const QByteArray points =
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
      "end_header\n0 0 0\n1 0 0\n0 1 0\n";
  const QString noModel = QStringLiteral("No model in this ZIP archive");
  const QString noModelMessage = QStringLiteral("The ZIP archive contains no STL, OBJ, PLY or 3MF model.");
  struct Case {
    QString name;
    QByteArray content;
    QString title;  // start of the title
    QString message = {};  // the whole message, when given
  };
  // The cases with content "x" get their error from the map above. The FBX header is given with
  // its length, 23 bytes, because it holds zero bytes: twenty characters of text and spaces, then
  // three control bytes. For the long name only the opening quotation mark is checked as the
  // title's start, since the rest is covered by the elision checks.
  const std::vector<Case> cases{
      {QStringLiteral("random.stl"), "x", QStringLiteral("\u201C\u2068random.stl\u2069\u201D is damaged")},
      {QStringLiteral("locked.stl"), "x", QStringLiteral("Can't read")},
      {QStringLiteral("nothing.stl"), QByteArray(), QStringLiteral("No surfaces to show")},
      {QStringLiteral("points.ply"), points, QStringLiteral("No surfaces to show")},
      {QStringLiteral("part.step"), "ISO-10303-21;\nHEADER;\nENDSEC;\n", QStringLiteral("STEP files aren't supported")},
      {QStringLiteral("rig.fbx"), QByteArray("Kaydara FBX Binary  \0\x1a\0", 23) + QByteArray(64, '\0'),
       QStringLiteral("FBX files aren't supported")},
      {QStringLiteral("big.stl"), "x", QStringLiteral("Model too large")},
      {QStringLiteral("empty.zip"), bytesOf(test::zipArchive({})), noModel, noModelMessage},
      {QStringLiteral("off-parts.zip"), bytesOf(test::zipOfOffFiles()), noModel, noModelMessage},
      {QStringLiteral("notes.ZIP"), bytesOf(test::zipOfOtherFiles()), noModel, noModelMessage},
      {longName, "x", QStringLiteral("\u201C")},
  };
  const std::vector<QSize> sizes{QSize(ViewerWindow::minimumWidth, ViewerWindow::minimumHeight),
                                 QSize(ViewerWindow::defaultWidth, ViewerWindow::defaultHeight), QSize(1600, 900)};
  // One document at a time: each case closes its document at the end, the window goes with it, and
  // the next case starts in a new window.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    const QString path = folder_.file(c.name);
    writeFile(path, c.content);
    ModelDocument* document = documents().openFile(path);
    ASSERT_TRUE(document);
    ViewerWindow* w = window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w, testing::windowWaitMs));
    ViewerView* view = w->viewOf(document);
    // Computed on every call, because the stage moves and grows with the window. The rectangle is
    // in window coordinates, like those the labels and the button are compared with.
    auto stageArea = [&] { return QRect(view->stage()->mapTo(w, QPoint(0, 0)), view->stage()->size()); };
    if (c.name == longName) {
      // The card while the file loads: the name elided in the middle, the
      // whole text in the tooltip and the accessible name.
      for (const QSize size : sizes) {
        w->resize(size);
        // A window never gets smaller than its minimum, so the requested size is raised to it in
        // each dimension. If 640 x 440 is requested and the inspector forces a minimum width of
        // 700, the wait is for 700 x 440.
        ASSERT_TRUE(runEventsUntil([&] { return w->size() == size.expandedTo(w->minimumSize()); }));
        EXPECT_TRUE(view->isLoadingCardVisible());
        EXPECT_TRUE(test::showsWholeText(*view->loadingLabel(), stageArea())) << size.width();
        EXPECT_TRUE(view->loadingLabel()->text().startsWith(QStringLiteral("Opening \u2068nnn")));
        EXPECT_TRUE(view->loadingLabel()->text().contains(QChar(0x2026)));
        EXPECT_LT(view->loadingLabel()->text().size(), view->loadingText().size());
        EXPECT_EQ(view->loadingLabel()->toolTip(), view->loadingText());
        EXPECT_EQ(view->loadingLabel()->accessibleName(), view->loadingText());
        saveShot(w, QStringLiteral("quenlo-loading-long-%1.png").arg(size.width()));
      }
      // Only now may the load go on. Opened any earlier, the gate would let the failure panel
      // replace the card before all the sizes had been checked.
      gate->open();
    }
    waitReady(document);
    ASSERT_EQ(document->model().content().kind, ViewerContent::Kind::failed);
    EXPECT_TRUE(view->failureTitle().startsWith(c.title)) << view->failureTitle().toStdString();
    if (!c.message.isEmpty()) {
      EXPECT_EQ(view->failureMessage(), c.message);
    }
    for (const QSize size : sizes) {
      SCOPED_TRACE(size.width());
      w->resize(size);
      ASSERT_TRUE(runEventsUntil([&] { return w->size() == size.expandedTo(w->minimumSize()); }));
      QCoreApplication::processEvents();
      ASSERT_TRUE(view->isFailurePanelVisible());
      EXPECT_TRUE(test::showsWholeText(*view->failureTitleLabel(), stageArea()));
      EXPECT_TRUE(test::showsWholeText(*view->failureMessageLabel(), stageArea()));
      EXPECT_TRUE(view->retryButton()->isVisible());
      const QPushButton* retry = view->retryButton();
      EXPECT_TRUE(stageArea().contains(QRect(retry->mapTo(w, QPoint(0, 0)), retry->size())));
      // Only the long name is too wide for the title, so its label must differ from the full
      // title, which then stays reachable through the tooltip and the accessible name. The other
      // cases must appear without any shortening.
      if (c.name == longName) {
        EXPECT_NE(view->failureTitleLabel()->text(), view->failureTitle());
        EXPECT_EQ(view->failureTitleLabel()->toolTip(), view->failureTitle());
        EXPECT_EQ(view->failureTitleLabel()->accessibleName(), view->failureTitle());
      } else {
        EXPECT_EQ(view->failureTitleLabel()->text(), view->failureTitle());
        EXPECT_EQ(view->failureMessageLabel()->text(), view->failureMessage());
      }
      // The first twelve characters of the name keep the picture's file name short, which matters
      // for the 200-character case.
      saveShot(w, QStringLiteral("quenlo-failure-%1-%2.png").arg(c.name.left(12)).arg(size.width()));
    }
    documents().closeDocument(document);
    // The window closes with its last document. Without this wait, window() could hand the next
    // case the window that is about to go.
    runEventsUntil([&] { return documents().windows().isEmpty(); });
  }
}

// A file named in Arabic or Hebrew letters: the failure title and message
// name it inside their sentences, which stay left to right (the name
// isolated, the selectable message laid out in the sentence's direction).
TEST_F(ViewerWindowTest, FailureTextsNamingAnRtlFileKeepTheirSentencesDirection) {
  ViewerServices services;
  services.loader = [](const std::filesystem::path& file, const mesh::LoadOptions&,
                       const std::function<void(double)>&,
                       const std::function<bool()>&) -> std::shared_ptr<const mesh::LoadedModel> {
    // The name is compared as UTF-8 bytes and starts with U+05E7 only for the Hebrew file. The two
    // files thus fail with different errors, so the direction checks cover two different pairs of
    // title and message.
    if (file.filename().string().starts_with("\u05E7")) throw mesh::MeshLoadError::corrupt("ZIP: invalid entry CRC");
    throw mesh::MeshLoadError::sourceChanged(10, 12);
  };
  start(std::move(services));
  for (const QString& name : {QStringLiteral("\u0645\u0644\u0641 2.stl"), QStringLiteral("\u05E7\u05D5\u05D1\u05E5.stl")}) {
    SCOPED_TRACE(name.toStdString());
    const QString path = folder_.file(name);
    writeFile(path, "x");
    ModelDocument* document = open(path);
    waitReady(document);
    ViewerView* view = window()->viewOf(document);
    ASSERT_TRUE(view->isFailurePanelVisible());
    ASSERT_TRUE(syncWithDisplay(window()));
    const QString shown = QStringLiteral("\u201C\u2068") + name + QStringLiteral("\u2069\u201D");
    // Which of the two texts names the file depends on the error, so either may contain the quoted
    // and isolated name.
    EXPECT_TRUE(view->failureTitle().contains(shown) || view->failureMessage().contains(shown));
    EXPECT_TRUE(test::drawnLeftToRight(*view->failureTitleLabel()));
    EXPECT_TRUE(test::drawnLeftToRight(*view->failureMessageLabel()));
    // The names have 9 and 8 characters, so their lengths keep the two pictures apart without
    // putting right-to-left letters into a file name.
    saveShot(window(), QStringLiteral("quenlo-failure-rtl-%1.png").arg(name.size()));
    documents().closeDocument(document);
    runEventsUntil([&] { return documents().windows().isEmpty(); });
  }
}

// Tabs shorten a long file name in the middle and keep the whole path as
// their tooltip.
TEST_F(ViewerWindowTest, LongNamesAreElidedInTheirTabs) {
  // The scripted loader ignores the file's content, which is why files holding a single "x" will
  // do as models here.
  start(ScriptedLoader().services());
  const QString longName = QString(150, QLatin1Char('m')) + QStringLiteral("-end.stl");
  const QString a = folder_.file(longName);
  const QString b = folder_.file(QStringLiteral("b.stl"));
  writeFile(a, "x");
  writeFile(b, "x");
  open(a);
  open(b);
  QTabBar* bar = window()->tabs()->tabBar();
  ASSERT_EQ(bar->count(), 2);
  ASSERT_TRUE(runEventsUntil([&] { return bar->isVisible(); }));
  const QString shown = window()->tabs()->tabText(0);
  EXPECT_TRUE(shown.startsWith(QStringLiteral("mmm")) && shown.endsWith(QStringLiteral("-end.stl")) &&
              shown.contains(QChar(0x2026)))
      << shown.toStdString();
  EXPECT_EQ(window()->tabs()->tabText(1), QStringLiteral("b.stl"));
  // The tab keeps the canonical path, not the path as it was passed in, so the expected value is
  // made canonical too.
  EXPECT_EQ(bar->tabToolTip(0), QFileInfo(a).canonicalFilePath());
  EXPECT_EQ(bar->accessibleTabName(0), longName);
  // Both tabs fit in the bar, each showing its whole (shortened) text.
  EXPECT_LE(bar->tabRect(1).right(), bar->width());
  for (int i = 0; i < 2; ++i)
    EXPECT_GE(bar->tabRect(i).width(), bar->fontMetrics().horizontalAdvance(window()->tabs()->tabText(i)));
  saveShot(window(), QStringLiteral("quenlo-tabs.png"));
}

// Many tabs in a window at its minimum width share the bar evenly: a short
// name stays whole, every longer one is shortened in the middle to the
// same width, which still shows a readable part of it; when even that
// does not fit, the bar scrolls with arrows.
TEST_F(ViewerWindowTest, ManyTabsShareTheBarEvenlyAndScrollWhenFull) {
  // The test has three stages on one window: six tabs that fit at the minimum width, twelve that
  // do not, and the same six again in a wide window. It has to show that the shortening is worked
  // out anew when tabs come, when they go and when the width changes.
  start(ScriptedLoader().services());
  const QStringList names = {
      QStringLiteral("a.stl"),
      QStringLiteral("gear.stl"),
      QStringLiteral("bracket_left_v2.stl"),
      QStringLiteral("calibration_cube_with_a_rather_long_name.stl"),
      QStringLiteral("enclosure-lid-for-the-weather-station-final-final.3mf"),
      QStringLiteral("ObjektMitSehrLangemNamenUndOhneTrennzeichenDazwischen.obj"),
  };
  for (const QString& name : names) {
    writeFile(folder_.file(name), "x");
    open(folder_.file(name));
  }
  ViewerWindow* w = window();
  w->resize(w->minimumSize());
  ASSERT_TRUE(syncWithDisplay(w));
  QTabBar* bar = w->tabs()->tabBar();
  ASSERT_EQ(bar->count(), names.size());
  ASSERT_TRUE(runEventsUntil([&] { return bar->isVisible() && bar->width() <= w->width(); }));
  const QFontMetrics metrics = bar->fontMetrics();
  const QChar ellipsis(0x2026);

  // QTabBar's scroll arrows are tool buttons among its children, and they are hidden while all the
  // tabs fit.
  auto scrollArrowsShown = [bar] {
    for (QToolButton* arrow : bar->findChildren<QToolButton*>())
      if (arrow->isVisible()) return true;
    return false;
  };
  // Each tab shows its name, or its beginning and end around "…" with at
  // least six of its characters; its text lies wholly inside its tab.
  auto expectReadable = [&](int i, const QString& name) {
    const QString text = bar->tabText(i);
    SCOPED_TRACE(text.toStdString());
    if (!text.contains(ellipsis)) {
      EXPECT_EQ(text, name);
    } else {
      // Suppose "bracket_left_v2.stl" is shown as "brack…2.stl": the part before the ellipsis must
      // begin the name, the part after it must end the name, and the ten characters left without
      // the ellipsis pass the minimum of six.
      const qsizetype at = text.indexOf(ellipsis);
      EXPECT_TRUE(name.startsWith(text.left(at)) && name.endsWith(text.mid(at + 1)));
      EXPECT_GE(text.size() - 1, 6);
    }
    EXPECT_GE(bar->tabRect(i).width(), metrics.horizontalAdvance(text));
  };

  // Holds the text widths of the shortened tabs only; names shown whole would spoil the comparison
  // of how evenly the space is shared.
  QList<int> elidedWidths;
  for (int i = 0; i < bar->count(); ++i) {
    expectReadable(i, names[i]);
    const QString text = bar->tabText(i);
    if (text.contains(QChar(0x2026))) elidedWidths << metrics.horizontalAdvance(text);
    // Every tab lies wholly in the bar, inside the window.
    EXPECT_GE(bar->tabRect(i).left(), 0);
    EXPECT_LE(bar->tabRect(i).right(), bar->width()) << i;
  }
  // The short names are whole, the long ones shortened alike: no elided name
  // is more than two characters wider than another, and none is shorter
  // than a short name kept whole.
  EXPECT_EQ(bar->tabText(0), names[0]);
  EXPECT_EQ(bar->tabText(1), names[1]);
  // Guards the lines below: dereferencing the result of minmax_element on an empty list is
  // undefined, and with a single entry the evenness check would hold trivially.
  ASSERT_GE(elidedWidths.size(), 3);
  const auto [least, most] = std::minmax_element(elidedWidths.begin(), elidedWidths.end());
  EXPECT_LE(*most - *least, 2 * metrics.averageCharWidth());
  // A long name must not be cut to less than the room that "gear.stl" takes whole.
  EXPECT_GE(*least, metrics.horizontalAdvance(names[1]));
  EXPECT_FALSE(scrollArrowsShown());
  saveShot(w, QStringLiteral("quenlo-six-tabs-minimum-width.png"));

  // Six more do not fit even at the least width: the names keep their
  // readable part and the bar scrolls.
  QStringList more;
  for (int i = 0; i < 6; ++i) {
    more << QStringLiteral("another_long_model_number_%1_to_print.stl").arg(i);
    writeFile(folder_.file(more.last()), "x");
    open(folder_.file(more.last()));
  }
  ASSERT_TRUE(syncWithDisplay(w));
  ASSERT_EQ(bar->count(), names.size() + more.size());
  const QStringList all = names + more;
  for (int i = 0; i < bar->count(); ++i) expectReadable(i, all[i]);
  // The arrows may appear only after the bar has been laid out again, so this is polled instead of
  // checked once.
  EXPECT_TRUE(runEventsUntil(scrollArrowsShown));
  saveShot(w, QStringLiteral("quenlo-twelve-tabs-scroll.png"));

  // Back to six, and wide: every name is whole again (none is over the
  // widest a tab shows).
  for (const QString& name : more) {
    // Documents are looked up by the encoded canonical path, the same form that the recent list
    // uses.
    const QByteArray path = QFile::encodeName(QFileInfo(folder_.file(name)).canonicalFilePath());
    documents().closeDocument(documents().documentFor(path));
  }
  w->resize(1900, w->height());
  ASSERT_TRUE(syncWithDisplay(w));
  ASSERT_TRUE(runEventsUntil([&] { return bar->count() == names.size(); }));
  for (int i = 0; i < bar->count(); ++i) {
    // The comparison works both ways: a name within the maximum text width must be whole, and a
    // wider one must still be shortened, even though the window now has room for it.
    const bool fits = metrics.horizontalAdvance(names[i]) <= ViewerWindow::maximumTabTextWidth;
    EXPECT_EQ(bar->tabText(i) == names[i], fits) << bar->tabText(i).toStdString();
  }
}

// --- the menu --------------------------------------------------------------------

TEST_F(ViewerWindowTest, SevenMenusWithEveryKey) {
  start();
  const QString path = folder_.file(QStringLiteral("a.stl"));
  copyFile(QString::fromUtf8(cubeStl), path);
  open(path);
  QStringList titles;
  // The ampersands mark the letters that open the menus with Alt; they belong to the action's text
  // and are not displayed as such.
  for (QAction* menu : window()->menuBar()->actions()) titles << menu->text();
  EXPECT_EQ(titles, (QStringList{"&Quenlo", "&File", "&Edit", "&View", "&Tools", "&Window", "&Help"}));

  // Each command with its text and its keys, the main key first. The texts of Hide Inspector and
  // Enter Full Screen are those of the starting state, since both change when used. The welcome
  // command has two keys because on many keyboard layouts Shift+1 arrives as an exclamation mark.
  const std::map<Command, std::pair<QString, QStringList>> expected{
      {Command::about, {"About Quenlo for Linux", {}}},
      {Command::checkForUpdates, {"Check for Updates…", {}}},
      {Command::settings, {"Settings…", {"Ctrl+,"}}},
      {Command::quit, {"Quit Quenlo", {"Ctrl+Q"}}},
      {Command::open, {"Open…", {"Ctrl+O"}}},
      {Command::welcome, {"Welcome Window", {"Ctrl+Shift+1", "Ctrl+!"}}},
      {Command::close, {"Close", {"Ctrl+W"}}},
      {Command::exportModel, {"Export Model…", {"Ctrl+Shift+E"}}},
      {Command::saveImage, {"Save Image…", {"Ctrl+Alt+S"}}},
      {Command::copyReport, {"Copy Print Report", {"Ctrl+Shift+C"}}},
      {Command::batch, {"Batch Convert…", {"Ctrl+Shift+B"}}},
      {Command::showInFolder, {"Show in Folder", {"Ctrl+Shift+R"}}},
      {Command::undo, {"Undo", {"Ctrl+Z"}}},
      {Command::redo, {"Redo", {"Ctrl+Shift+Z"}}},
      {Command::cut, {"Cut", {"Ctrl+X"}}},
      {Command::copy, {"Copy", {"Ctrl+C"}}},
      {Command::paste, {"Paste", {"Ctrl+V"}}},
      {Command::selectAll, {"Select All", {"Ctrl+A"}}},
      {Command::solid, {"Solid", {"Ctrl+1"}}},
      {Command::wireframe, {"Wireframe", {"Ctrl+2"}}},
      {Command::xray, {"X-Ray", {"Ctrl+3"}}},
      {Command::showGrid, {"Show Grid", {"Ctrl+Alt+G"}}},
      {Command::showAxes, {"Show Axes", {}}},
      {Command::useFileColors, {"Use File Colors", {}}},
      {Command::millimeters, {"Millimeters", {}}},
      {Command::inches, {"Inches", {}}},
      {Command::resetView, {"Reset View", {"Ctrl+0"}}},
      {Command::zoomIn, {"Zoom In", {"Ctrl+="}}},
      {Command::zoomOut, {"Zoom Out", {"Ctrl+-"}}},
      {Command::toggleInspector, {"Hide Inspector", {"Ctrl+Alt+I"}}},
      {Command::fullScreen, {"Enter Full Screen", {"F11"}}},
      {Command::measure, {"Measure Distance", {"Ctrl+Alt+M"}}},
      {Command::section, {"Cross-Section", {"Ctrl+Alt+X"}}},
      {Command::clearMeasurement, {"Clear Measurement", {}}},
      {Command::minimize, {"Minimize", {"Ctrl+M"}}},
      {Command::zoom, {"Zoom", {}}},
      {Command::bringAllToFront, {"Bring All to Front", {}}},
      {Command::website, {"Quenlo for Linux Website", {}}},
      {Command::contactSupport, {"Contact Support…", {}}},
  };
  // The equal counts catch a command added to the menu without an entry here; the loop below would
  // not notice it.
  EXPECT_EQ(delegate_->menu().allActions().size(), static_cast<qsizetype>(expected.size()));
  for (const auto& [command, entry] : expected) {
    QAction* a = action(command);
    EXPECT_EQ(a->text(), entry.first);
    QStringList keys;
    // The portable form is the same in every language, whereas the native form may translate the
    // names of keys.
    for (const QKeySequence& k : a->shortcuts()) keys << k.toString(QKeySequence::PortableText);
    EXPECT_EQ(keys, entry.second) << entry.first.toStdString();
  }
  // Every action is in the menus of the window.
  QList<QAction*> inMenus;
  // Collects only the direct entries of each menu, so a command moved into a submenu would be
  // reported as absent.
  for (QAction* menu : window()->menuBar()->actions()) inMenus << menu->menu()->actions();
  for (QAction* a : delegate_->menu().allActions()) EXPECT_TRUE(inMenus.contains(a)) << a->text().toStdString();
}

TEST_F(ViewerWindowTest, EnablingFollowsTheLoadState) {
  ScriptedLoader loader;
  loader.gate = std::make_shared<Gate>();
  start(loader.services());
  const QString path = folder_.file(QStringLiteral("a.stl"));
  copyFile(QString::fromUtf8(cubeStl), path);
  ModelDocument* document = open(path);
  // Once the loader has arrived at the gate, the load has started and cannot finish, so the
  // loading state below is stable.
  ASSERT_TRUE(runEventsUntil([&] { return loader.gate->arrived() == 1; }));

  const std::vector<Command> needReady{Command::exportModel, Command::saveImage, Command::copyReport,
                                       Command::solid,       Command::wireframe, Command::xray,
                                       Command::showGrid,    Command::showAxes,  Command::resetView,
                                       Command::zoomIn,      Command::zoomOut,   Command::measure,
                                       Command::section};
  const std::vector<Command> always{Command::showInFolder, Command::millimeters, Command::inches,
                                    Command::toggleInspector, Command::open, Command::about,
                                    Command::quit, Command::close};
  // Compares the menu with the state of the current tab. Three groups: commands that need a ready
  // model, commands that work in any state, and three that stay disabled throughout this test.
  auto expectEnabled = [&](bool ready, const char* state) {
    for (Command c : needReady) EXPECT_EQ(action(c)->isEnabled(), ready) << state << " " << action(c)->text().toStdString();
    for (Command c : always) EXPECT_TRUE(action(c)->isEnabled()) << state << " " << action(c)->text().toStdString();
    for (Command c : {Command::welcome, Command::settings, Command::batch}) EXPECT_FALSE(action(c)->isEnabled()) << state;
  };
  expectEnabled(false, "loading");
  EXPECT_FALSE(action(Command::useFileColors)->isEnabled());

  // A disabled command's key does nothing.
  QTest::keyClick(window(), Qt::Key_2, Qt::ControlModifier);
  // Ctrl+2 would switch to wireframe, so an unchanged solid mode shows that the key had no effect.
  // The same key works further down, once the model is ready.
  EXPECT_EQ(document->model().viewMode(), render::ViewMode::solid);

  loader.gate->open();
  waitReady(document);
  expectEnabled(true, "ready");
  // A ready model is not enough for this command: the file must bring colours, and this mesh has
  // none. The check mark follows the setting and is therefore on even while the command is
  // disabled.
  EXPECT_FALSE(action(Command::useFileColors)->isEnabled());
  EXPECT_TRUE(action(Command::useFileColors)->isChecked());  // mirrors the setting
  EXPECT_TRUE(action(Command::solid)->isChecked());
  EXPECT_FALSE(action(Command::clearMeasurement)->isEnabled());

  QTest::keyClick(window(), Qt::Key_2, Qt::ControlModifier);
  EXPECT_EQ(document->model().viewMode(), render::ViewMode::wireframe);
  EXPECT_TRUE(action(Command::wireframe)->isChecked());
  EXPECT_FALSE(action(Command::solid)->isChecked());
  // F11: full screen and back (a bare X server has no window manager to
  // resize the window, so the state is what shows it).
  QTest::keyClick(window(), Qt::Key_F11);
  ASSERT_TRUE(runEventsUntil([&] { return window()->isFullScreen(); }));
  EXPECT_EQ(action(Command::fullScreen)->text(), QStringLiteral("Exit Full Screen"));
  QTest::keyClick(window(), Qt::Key_F11);
  ASSERT_TRUE(runEventsUntil([&] { return !window()->isFullScreen(); }));
  EXPECT_EQ(action(Command::fullScreen)->text(), QStringLiteral("Enter Full Screen"));
  action(Command::toggleInspector)->trigger();
  EXPECT_EQ(action(Command::toggleInspector)->text(), QStringLiteral("Show Inspector"));
  action(Command::measure)->trigger();
  EXPECT_TRUE(action(Command::measure)->isChecked());

  // A failed load, and a model with file colours, in new tabs.
  *loader.fail = true;
  const QString bad = folder_.file(QStringLiteral("bad.stl"));
  copyFile(QString::fromUtf8(cubeStl), bad);
  // The new tab becomes the current one, and the menu must follow it, although the first tab still
  // holds a ready model.
  waitReady(open(bad));
  expectEnabled(false, "failed");
  *loader.fail = false;
  *loader.colors = true;
  const QString colored = folder_.file(QStringLiteral("colored.stl"));
  copyFile(QString::fromUtf8(cubeStl), colored);
  waitReady(open(colored));
  expectEnabled(true, "colours");
  EXPECT_TRUE(action(Command::useFileColors)->isEnabled());
}

TEST_F(ViewerWindowTest, InchesStayCheckedAfterARelaunch) {
  start();
  const QString path = folder_.file(QStringLiteral("a.stl"));
  copyFile(QString::fromUtf8(cubeStl), path);
  waitReady(open(path));
  action(Command::inches)->trigger();
  EXPECT_TRUE(action(Command::inches)->isChecked());
  EXPECT_FALSE(action(Command::millimeters)->isChecked());
  // Ends the first delegate before a second one is built over the same settings file, as a real
  // relaunch would.
  closeAll();

  QSettings::Format format = fixture_.settings().store().format();
  // A second settings object on the same file and format, so the choice of inches has to come back
  // from the store and not from the state of the first object.
  AppSettings relaunched(std::make_unique<QSettings>(fixture_.settings().store().fileName(), format));
  AppDelegate again(relaunched, relaunched.store());
  EXPECT_TRUE(again.menu().action(Command::inches)->isChecked());
  EXPECT_FALSE(again.menu().action(Command::millimeters)->isChecked());
}

// A diameter in the settings file that no picker offers, read by the
// settings of a new launch: the inspector's Diameter picker shows the
// default item and the estimate is that of the default diameter, never
// blank nor "0.0 g · 0.00 m".
TEST_F(ViewerWindowTest, ADiameterNoPickerOffersShowsTheDefaultInTheInspector) {
  const QString path = folder_.file(QStringLiteral("a.stl"));
  copyFile(QString::fromUtf8(cubeStl), path);
  const QString file = fixture_.settings().store().fileName();
  const QSettings::Format format = fixture_.settings().store().format();
  // Filled by the first pass of the loop, which uses the valid diameter 1.75 and so has to stay
  // first in the list. The later passes must give the same estimate as that one.
  QString defaultEstimate;
  for (const char* diameter : {"1.75", "0", "-2.85", "1e300", "3"}) {
    SCOPED_TRACE(diameter);
    {
      // The inner scope matters: the destructor of QSettings writes pending changes to the file
      // before the settings of the new launch read it.
      QSettings store(file, format);
      store.setValue(QStringLiteral("filamentSettings"),
                     QByteArray(R"({"material":"pla","diameterMm":)") + diameter +
                         R"(,"infillPercent":20,"pricePerKg":20,"currencyCode":"USD"})");
    }
    AppSettings relaunched(std::make_unique<QSettings>(file, format));
    AppDelegate again(relaunched, relaunched.store());
    ModelDocument* document = again.documents().openModelFile(path);
    ASSERT_TRUE(runEventsUntil([&] { return document->model().isReady(); }));
    InspectorView* inspector = again.documents().windows().first()->viewOf(document)->inspector();
    // The estimate is computed after the model is ready, and until then the rows hold placeholders
    // that must not be taken for the result.
    ASSERT_TRUE(runEventsUntil([&] { return !inspector->isShowingPlaceholder(); }));
    EXPECT_EQ(inspector->diameterPicker()->currentText(), QStringLiteral("1.75 mm"));
    const QString estimate = inspector->rowText(InspectorView::Row::filament);
    EXPECT_NE(estimate, QStringLiteral("0.0 g \u00B7 0.00 m"));
    if (defaultEstimate.isEmpty()) defaultEstimate = estimate;
    EXPECT_EQ(estimate, defaultEstimate);
    // closeAll() knows only the fixture's delegate, which this test never creates. The windows of
    // the local delegate are closed here in the same order of steps, before it goes out of scope
    // at the end of the pass.
    for (const QPointer<ViewerWindow>& w : again.documents().windows())
      if (w) w->close();
    runEventsUntil([&] { return again.documents().windows().isEmpty(); });
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(ViewerWindowTest, CopyPrintReportAndShowInFolder) {
  ScriptedLoader loader;
  loader.gate = std::make_shared<Gate>();
  start(loader.services());
  const QString path = folder_.file(QStringLiteral("a.stl"));
  copyFile(QString::fromUtf8(cubeStl), path);
  ModelDocument* document = open(path);
  ASSERT_TRUE(runEventsUntil([&] { return loader.gate->arrived() == 1; }));
  action(Command::copyReport)->trigger();
  QTest::keyClick(window(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  // Neither the menu action nor its key may touch the clipboard while the model is loading, as
  // there is no report yet.
  EXPECT_EQ(platform_.clipboard.sets, 0);
  action(Command::showInFolder)->trigger();
  // Showing the folder needs only the path, so it works before the load has finished.
  EXPECT_EQ(platform_.desktop.revealed, QStringList{document->path()});

  loader.gate->open();
  waitReady(document);
  QTest::keyClick(window(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_EQ(platform_.clipboard.sets, 1);
  // The expected text is built with the same unit and locale as the copied one, so the check does
  // not depend on the machine's regional settings.
  EXPECT_EQ(platform_.clipboard.text,
            document->model().printReport()->reportText(fixture_.settings().displayUnit(), QLocale::system()));
}

TEST_F(ViewerWindowTest, AboutAndLinks) {
  start();
  delegate_->showAbout();
  EXPECT_EQ(platform_.alerts.aboutTitle, QStringLiteral("About Quenlo for Linux"));
  EXPECT_TRUE(platform_.alerts.aboutText.contains(QStringLiteral("Quenlo for Linux")));
  EXPECT_TRUE(platform_.alerts.aboutText.contains(QStringLiteral("Check 3D print files before you print.")));
  EXPECT_TRUE(platform_.alerts.aboutText.contains(AppDelegate::productPageUrl().toString().toHtmlEscaped()));

  action(Command::website)->trigger();
  action(Command::checkForUpdates)->trigger();
  action(Command::contactSupport)->trigger();
  // The website and the update check both lead to the product page, so three commands give two
  // equal addresses and a mail link, in the order in which they were triggered.
  ASSERT_EQ(platform_.desktop.opened.size(), 3);
  EXPECT_EQ(platform_.desktop.opened[0], AppDelegate::productPageUrl());
  EXPECT_EQ(platform_.desktop.opened[1], AppDelegate::productPageUrl());
  EXPECT_EQ(platform_.desktop.opened[2].scheme(), QStringLiteral("mailto"));
  EXPECT_TRUE(platform_.alerts.errors.isEmpty());

  // No program for the link: the address is shown to be copied.
  platform_.desktop.opens = false;
  action(Command::contactSupport)->trigger();
  ASSERT_EQ(platform_.alerts.errorDetails.size(), 1);
  EXPECT_EQ(platform_.alerts.errorDetails[0], buildConfigString(kSupportAddressKey));
}

// --- saving images ---------------------------------------------------------------

TEST_F(ViewerWindowTest, SaveImageWritesTheSnapshotOrSaysWhy) {
  start();
  // The name has two dots: only the last suffix is replaced, so the suggested image is
  // bracket.final.png and not bracket.png.
  const QString path = folder_.file(QStringLiteral("bracket.final.stl"));
  copyFile(QString::fromUtf8(cubeStl), path);
  ModelDocument* document = open(path);
  waitReady(document);
  ViewerView* view = window()->viewOf(document);
  std::optional<int> resident;
  ASSERT_TRUE(runEventsUntil([&] { return modelDrawn(view, document, resident); }));

  // Cancelled: nothing.
  QTest::keyClick(window(), Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
  // No answer has been set in the fake dialog yet, which makes it act like one that was cancelled.
  // The dialog must still have been asked once, with the suggested name and an unticked box.
  EXPECT_EQ(platform_.dialogs.saves, 1);
  EXPECT_EQ(platform_.dialogs.lastSave.suggestedName, QStringLiteral("bracket.final.png"));
  EXPECT_EQ(platform_.dialogs.lastSave.checkBoxText, QStringLiteral("Transparent background"));
  EXPECT_FALSE(platform_.dialogs.lastSave.checkBoxChecked);

  // Transparent: the box's corners are see-through, the model is not.
  const QString png = folder_.file(QStringLiteral("shot.png"));
  // The second member is the state of the check box; true asks for the transparent background.
  platform_.dialogs.saveAnswer = SaveFileChoice{png, true};
  action(Command::saveImage)->trigger();
  // The file could exist before it has been written completely, so the wait goes on until it
  // decodes to an image of the full width of 2048 pixels.
  ASSERT_TRUE(runEventsUntil([&] { return QFile::exists(png) && QImage(png).width() == 2048; }));
  const QImage image(png);
  EXPECT_EQ(image.height(), 2048);
  // Alpha 0 in two opposite corners and 255 in the centre show that the background was left out
  // and the model was not.
  EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(image.pixel(2047, 2047)), 0);
  EXPECT_EQ(qAlpha(image.pixel(1024, 1024)), 255);
  EXPECT_TRUE(platform_.alerts.errors.isEmpty());

  // A folder that does not exist: the alert.
  platform_.dialogs.saveAnswer = SaveFileChoice{folder_.file(QStringLiteral("missing/shot.png")), false};
  action(Command::saveImage)->trigger();
  ASSERT_TRUE(runEventsUntil([&] { return !platform_.alerts.errors.isEmpty(); }));
  EXPECT_EQ(platform_.alerts.errors, QStringList{"The image could not be written."});
}

TEST_F(ViewerWindowTest, SaveImageWithoutASnapshotSaysSo) {
  ViewerServices services;
  // With no renderer there is no snapshot to save. The user gets the same message as for a folder
  // that cannot be written to, and no file may be left behind.
  services.rendererFactory = [] { return nullptr; };
  start(services);
  const QString path = folder_.file(QStringLiteral("a.stl"));
  copyFile(QString::fromUtf8(cubeStl), path);
  waitReady(open(path));
  const QString png = folder_.file(QStringLiteral("shot.png"));
  platform_.dialogs.saveAnswer = SaveFileChoice{png, false};
  action(Command::saveImage)->trigger();
  ASSERT_TRUE(runEventsUntil([&] { return !platform_.alerts.errors.isEmpty(); }));
  EXPECT_EQ(platform_.alerts.errors, QStringList{"The image could not be written."});
  EXPECT_FALSE(QFile::exists(png));
}

// --- drops -----------------------------------------------------------------------

TEST_F(ViewerWindowTest, DropsOpenModelFilesOnly) {
  start();
  // The upper-case suffix checks that letter case does not matter when a dropped file is
  // recognized as a model.
  const QString model = folder_.file(QStringLiteral("Model.STL"));
  copyFile(QString::fromUtf8(cubeStl), model);
  const QString step = folder_.file(QStringLiteral("part.step"));
  writeFile(step, "ISO-10303-21;");
  // A folder with a model's suffix: the name alone must not be enough to open it.
  ASSERT_TRUE(QDir(folder_.path()).mkdir(QStringLiteral("x.stl")));
  const QString fifo = folder_.file(QStringLiteral("pipe.stl"));
  // A named pipe with a model's suffix. Opening a pipe for reading blocks until someone writes to
  // it, so the drop has to reject it by its file type, without trying to open it.
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

  QMimeData nothing;
  nothing.setUrls({QUrl::fromLocalFile(step), QUrl::fromLocalFile(folder_.file(QStringLiteral("x.stl"))),
                   QUrl::fromLocalFile(fifo), QUrl(QStringLiteral("http://example.com/a.stl"))});
  // The result is true although nothing opens: the drop counts as handled, and its files are
  // ignored one by one.
  EXPECT_TRUE(handleModelDrop(nothing));
  EXPECT_TRUE(documents().documents().empty());
  EXPECT_TRUE(documents().windows().isEmpty());

  QMimeData one;
  one.setUrls({QUrl::fromLocalFile(model)});
  EXPECT_TRUE(handleModelDrop(one));
  EXPECT_EQ(tabTitles(), QStringList{"Model.STL"});

  QStringList three;
  QList<QUrl> urls;
  for (const char* name : {"c.stl", "a.obj", "b.stl"}) {
    const QString file = folder_.file(QString::fromLatin1(name));
    copyFile(QString::fromUtf8(cubeStl), file);
    urls << QUrl::fromLocalFile(file);
  }
  QMimeData many;
  many.setUrls(urls);
  handleModelDrop(many);
  // The tabs follow the order of the dropped URLs, not the alphabet, and come after the tab that
  // was already there.
  EXPECT_EQ(tabTitles(), (QStringList{"Model.STL", "c.stl", "a.obj", "b.stl"}));
}

// ZIP archives dropped on a viewer window, in any letter case, go to the
// loader like model files: the model in one opens in its own tab, and one
// without a model shows the archive's failure, wholly visible.
TEST_F(ViewerWindowTest, DroppedZipArchivesOpenTheirModelOrShowTheirFailure) {
  start();
  const QString cube = folder_.file(QStringLiteral("cube.stl"));
  copyFile(QString::fromUtf8(cubeStl), cube);
  ModelDocument* first = open(cube);
  waitReady(first);
  QFile stl(cube);
  ASSERT_TRUE(stl.open(QIODevice::ReadOnly));
  const QByteArray cubeBytes = stl.readAll();
  const QString withModel = folder_.file(QStringLiteral("model.zip"));
  // The model lies in a subfolder after a text file, so it has to be searched for and cannot
  // simply be the first entry.
  writeFile(withModel, bytesOf(test::zipArchive(
                           {{"README.txt", "Scale 1:1\n"}, {"models/cube.stl", cubeBytes.toStdString()}})));
  const QString withoutModel = folder_.file(QStringLiteral("Parts.ZIP"));
  writeFile(withoutModel, bytesOf(test::zipOfOffFiles()));

  ViewerWindow* w = window();
  ViewerView* view = w->viewOf(first);
  // Over the 3D view of the open model.
  const QPoint at = view->stage()->mapTo(w, view->stage()->rect().center());
  EXPECT_TRUE(testing::dropFiles(w, at, {withModel, withoutModel}));
  EXPECT_EQ(tabTitles(), (QStringList{"cube.stl", "model.zip", "Parts.ZIP"}));
  // Both archives must join the window they were dropped on, not open a window of their own.
  EXPECT_EQ(documents().windows().size(), 1);
  ASSERT_EQ(documents().documents().size(), 3u);

  // The documents are listed in the order of opening: the cube first, then the two archives as
  // they were dropped.
  ModelDocument* zipped = documents().documents()[1];
  waitReady(zipped);
  ASSERT_TRUE(zipped->model().isReady());
  EXPECT_EQ(zipped->model().loaded()->archiveEntry, std::optional<std::string>("models/cube.stl"));
  // A cube has six faces of two triangles each.
  EXPECT_EQ(zipped->model().loaded()->stats.triangleCount, 12);

  ModelDocument* failed = documents().documents()[2];
  waitReady(failed);
  ASSERT_EQ(failed->model().content().kind, ViewerContent::Kind::failed);
  // The panel is checked as a user would see it, so its tab has to be the current one; the same
  // holds for the archive with a model further down.
  w->selectDocument(failed);
  ViewerView* failedView = w->viewOf(failed);
  ASSERT_TRUE(runEventsUntil([&] { return failedView->isFailurePanelVisible(); }));
  EXPECT_EQ(failedView->failureTitle(), QStringLiteral("No model in this ZIP archive"));
  EXPECT_EQ(failedView->failureMessage(), QStringLiteral("The ZIP archive contains no STL, OBJ, PLY or 3MF model."));
  const QRect stage(failedView->stage()->mapTo(w, QPoint(0, 0)), failedView->stage()->size());
  EXPECT_TRUE(test::showsWholeText(*failedView->failureTitleLabel(), stage));
  EXPECT_TRUE(test::showsWholeText(*failedView->failureMessageLabel(), stage));
  saveShot(w, QStringLiteral("quenlo-dropped-zip-without-model.png"));

  w->selectDocument(zipped);
  ViewerView* zippedView = w->viewOf(zipped);
  std::optional<int> resident;
  ASSERT_TRUE(runEventsUntil([&] { return modelDrawn(zippedView, zipped, resident); }));
  EXPECT_EQ(w->subtitle(), QStringLiteral("20.00 × 20.00 × 20.00 mm"));
  saveShot(w, QStringLiteral("quenlo-dropped-zip-with-model.png"));
}

TEST_F(ViewerWindowTest, FiftyDropsNeverLoadMoreThanTheRunnersWidthAtOnce) {
  // The runner lives on the stack of this test, while the delegate that uses it belongs to the
  // fixture and would otherwise last until TearDown. That is why the test ends with closeAll().
  WorkRunner runner(3);
  auto running = std::make_shared<std::atomic<int>>(0);
  auto most = std::make_shared<std::atomic<int>>(0);
  auto done = std::make_shared<std::atomic<int>>(0);
  ViewerServices services;
  services.runner = &runner;
  services.loader = [running, most, done](const std::filesystem::path&, const mesh::LoadOptions&,
                                          const std::function<void(double)>&,
                                          const std::function<bool()>&) {
    const int now = ++*running;
    int seen = most->load();
    // Raises the maximum without a lock. With now at 3 and seen at 1, another thread may store 2
    // first: the exchange then fails and puts 2 into seen, and the next round stores 3. If the
    // other thread stores 3 or more, the loop ends, since there is nothing to raise.
    while (now > seen && !most->compare_exchange_weak(seen, now)) {
    }
    // Stay until a second load has joined, however slowly the window hands
    // the loads out (a minute at most, so that a window that never runs two
    // at once fails instead of hanging).
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // The condition looks at the highest count so far, not at the current one, so once two loads
    // have met, all the later ones pass without waiting.
    while (most->load() < 2 && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The load leaves the running count before it is counted as done, so when done reaches 50 no
    // load is counted as running any more.
    --*running;
    ++*done;
    return loadedModelOf(meshOf(square(0, 0, 1, 0)));
  };
  start(services);
  QList<QUrl> urls;
  for (int i = 0; i < 50; ++i) {
    const QString file = folder_.file(QStringLiteral("m%1.stl").arg(i, 2, 10, QLatin1Char('0')));
    copyFile(QString::fromUtf8(cubeStl), file);
    urls << QUrl::fromLocalFile(file);
  }
  QMimeData data;
  data.setUrls(urls);
  handleModelDrop(data);
  // All fifty documents exist as soon as the drop has been handled; only their loads have to take
  // turns.
  EXPECT_EQ(documents().documents().size(), 50u);
  ASSERT_TRUE(runEventsUntil([&] { return done->load() == 50; }));
  EXPECT_LE(most->load(), 3);
  // The lower bound keeps the test meaningful: a window that loaded its files one after another
  // would also stay within three.
  EXPECT_GE(most->load(), 2);
  closeAll();
}

}  // namespace
}  // namespace quenlo::app
