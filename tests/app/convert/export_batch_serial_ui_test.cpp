// The export sheet and the batch window in real windows: the sheet over a
// viewer window with the real converter, its cancelling and closing, the
// batch window through the application's command with the real runner,
// keys typed through the X server, and one walk from opening the cube to a
// batch of three files.
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSet>
#include <QTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QRadioButton>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QTest>

#include <dlfcn.h>
#include <link.h>

#include <gtest/gtest.h>

#include "app/app_delegate.h"
#include "app/auxiliary_windows.h"
#include "app/base/app_settings.h"
#include "app/base/work_runner.h"
#include "app/convert/batch_window.h"
#include "app/convert/export_sheet.h"
#include "app/main_menu.h"
#include "app/viewer/document_controller.h"
#include "app/viewer/inspector_view.h"
#include "app/viewer/measure_bar.h"
#include "app/viewer/model_document.h"
#include "app/viewer/section_bar.h"
#include "app/viewer/viewer_model.h"
#include "app/viewer/viewer_view.h"
#include "app/viewer/viewer_window.h"
#include "app/widgets/late_click_guard.h"
#include "app/widgets/number_field.h"
#include "app/windows/welcome_window.h"
#include "core/convert/model_converter.h"
#include "core/convert/output_format.h"
#include "mesh/display_text.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/read/load_warning_text.h"
#include "mesh/read/mesh_source.h"
#include "render/gl/gpu_service.h"
#include "render/gl/opengl_setup.h"
#include "render/gl/render_context.h"
#include "tests/app/app_test_support.h"
#include "tests/app/display_sync.h"
#include "tests/app/fake_platform_services.h"
#include "tests/app/viewer_test_support.h"
#include "tests/app/wheel_test_support.h"
#include "tests/core/load_warning_fixtures.h"
#include "tests/label_text_checks.h"
#include "tests/render/widget_gl_application.h"

// LeakSanitizer looks this function up by its plain name, so it needs C linkage and a place
// outside the namespaces. Leaks with libdbus-1.so in their stack are left out of the report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quenlo::app {
namespace {

using testing::saveShot;
using testing::syncWithDisplay;

using std::filesystem::path;
using testing::FakePlatform;
using testing::Gate;
using testing::runEventsUntil;
using testing::xdotool;
using testing::TemporaryFolder;

// The initializer registers the application environment before main runs the tests, and GoogleTest
// then owns it. The variable itself is not read.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new render::testing::WidgetGlApplication("quenlo-export-batch-ui-test"));

// The tests count on this model's shape: 20 mm along each axis, 12 triangles and no colours of its
// own.
const char* const cubeStl = QUENLO_SOURCE_DIR "/samples/calibration_cube.stl";

// Save and folder dialogs that answer as the test says.
class AnsweringDialogs final : public FileDialogs {
 public:
  void openFiles(QWidget*, const OpenFilesRequest&, std::function<void(QStringList)> done) override {
    done(openAnswer);
  }
  // Keeps the request before answering, so a test can check the suggested name and folder, or see
  // from an empty name that nobody asked. The answer is given inside the call; no event loop runs.
  void saveFile(QWidget*, const SaveFileRequest& request,
                std::function<void(std::optional<SaveFileChoice>)> done) override {
    lastSave = request;
    done(saveAnswer);
  }
  void chooseFolder(QWidget*, const FolderRequest& request,
                    std::function<void(std::optional<QString>)> done) override {
    folderPrompts << request.acceptLabel;
    done(folderAnswer);
  }
  QStringList openAnswer;
  // No value means that the user cancelled the dialog; the same holds for the folder answer below.
  std::optional<SaveFileChoice> saveAnswer;
  std::optional<QString> folderAnswer;
  SaveFileRequest lastSave;
  QStringList folderPrompts;
};


// Sends a key through the X server instead of straight to a widget as QTest does, so window
// activation, focus and shortcuts take part. The key goes to whatever holds the focus, which is
// why the window is activated and focused first; --sync makes each of these steps wait until it
// has happened.
void typeKeys(QWidget* window, const QString& combo) {
  const QString id = QString::number(window->winId());
  xdotool({"windowactivate", "--sync", id});
  xdotool({"windowfocus", "--sync", id});
  xdotool({"key", "--clearmodifiers", combo});
}

class ExportBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The services are put in place before the delegate exists, so whatever it builds already
    // finds the answering dialogs and the recording platform.
    scope_.emplace(PlatformServices{&dialogs_, &platform_.alerts, &platform_.clipboard,
                                    &platform_.desktop});
    delegate_ = std::make_unique<AppDelegate>(fixture_.settings(), fixture_.settings().store());
    registerAuxiliaryWindows(*delegate_);
    registerBatchWindow(*delegate_);
  }
  // Takes things down in order: viewer windows, welcome window, batch windows, objects waiting for
  // deferred deletion, and the delegate last. A window left over would be found by the next test,
  // since the helpers search all top-level widgets.
  void TearDown() override {
    for (const QPointer<ViewerWindow>& w : delegate_->documents().windows())
      if (w) w->close();
    // close() alone is not enough: the controller's list has to be empty before the delegate is
    // taken down.
    runEventsUntil([&] { return delegate_->documents().windows().isEmpty(); });
    // The delegate does not own its singleton windows; each test makes its own.
    if (QWidget* welcome = delegate_->welcomeWindow()) delete welcome;
    while (BatchWindow* b = batchWindow()) {
      // stop() only asks for the end. The window is deleted once its job is no longer running, and
      // the loop goes on until no batch window is left.
      b->job().stop();
      runEventsUntil([&] { return !b->job().isRunning(); });
      delete b;
    }
    // Runs the deleteLater() calls still pending, which would otherwise wait for an event loop
    // that may not run again before the delegate is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delegate_.reset();
  }

  QAction* action(Command c) { return delegate_->menu().action(c); }
  // The first viewer window, or null when there is none. The tests work with one window and open
  // further models as tabs in it.
  ViewerWindow* window() {
    const auto& windows = delegate_->documents().windows();
    return windows.isEmpty() ? nullptr : windows.first().data();
  }
  // Finds hidden windows too: a closed batch window still exists and still counts here, which the
  // cleanup relies on.
  BatchWindow* batchWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* b = qobject_cast<BatchWindow*>(w)) return b;
    return nullptr;
  }
  // The sheet is a child of the viewer window, so a null result after closing means that it has
  // been deleted and not just hidden.
  ExportSheet* sheet() { return window() ? window()->findChild<ExportSheet*>() : nullptr; }

  // The cube copied into the test folder as `name`, open and ready.
  ModelDocument* openCube(const QString& name = QStringLiteral("cube.stl")) {
    const QString file = folder_.file(name);
    // QFile::copy does not overwrite, so a copy left from an earlier call in the same test has to
    // go first.
    QFile::remove(file);
    EXPECT_TRUE(QFile::copy(QString::fromUtf8(cubeStl), file));
    ModelDocument* document = delegate_->documents().openModelFile(file);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window(), testing::windowWaitMs));
    window()->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window(), testing::windowWaitMs));
    // Loading goes on after openModelFile returns; the export action and the size labels need the
    // finished model.
    EXPECT_TRUE(runEventsUntil([&] { return document->model().isReady(); }));
    return document;
  }

  // Export Model… of the menu; the sheet, or a failed test.
  ExportSheet* openSheet() {
    window()->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window(), testing::windowWaitMs));
    action(Command::exportModel)->trigger();
    // Throws instead of using ASSERT, which works only in functions returning void. Callers can
    // therefore use the sheet without a null check, and the message tells whether the action was
    // disabled or the window inactive.
    if (!runEventsUntil([&] { return sheet() && sheet()->isVisible(); }))
      throw std::runtime_error(
          "no export sheet; action enabled " + std::to_string(action(Command::exportModel)->isEnabled()) +
          ", active " + std::to_string(QApplication::activeWindow() == window()));
    return sheet();
  }

  // The name field of Qt's file dialog, focused inside the active dialog.
  static void focusNameField(QFileDialog* dialog, QLineEdit* name) {
    // A failed ASSERT leaves only this helper, not the test that called it; the callers compare
    // the field's text after typing and stop there.
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog, testing::windowWaitMs));
    name->setFocus();
    ASSERT_TRUE(runEventsUntil([&] { return name->hasFocus(); }));
  }

  static void typeInto(QLineEdit* field, const QString& text) {
    field->setFocus();
    // Selecting all makes the first key replace the old text. The keys arrive one by one, so
    // typing "200" takes the field through "2" and "20" on the way.
    field->selectAll();
    QTest::keyClicks(field, text);
  }

  // The test folder's entries that are temporary files of a write.
  QStringList temporaries() const {
    // The pattern matches names that begin with a dot, and QDir lists those only when Hidden is
    // given.
    return QDir(folder_.path()).entryList({QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden);
  }

  // Members are destroyed from the last to the first, so the delegate goes before the services,
  // and the service scope goes before the dialogs and the platform it points to.
  testing::SettingsFixture fixture_;
  FakePlatform platform_;
  AnsweringDialogs dialogs_;
  std::optional<ScopedPlatformServices> scope_;
  TemporaryFolder folder_;
  std::unique_ptr<AppDelegate> delegate_;
};

// --- the export sheet --------------------------------------------------------

TEST_F(ExportBatchTest, CubeAt200PercentWritesA40MillimetreCube) {
  ModelDocument* document = openCube();
  ExportSheet* s = openSheet();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->windowModality(), Qt::WindowModal);
  EXPECT_EQ(s->width(), ExportSheet::sheetWidth);
  EXPECT_EQ(s->parentWidget(), window());
  EXPECT_TRUE(document->actions().showExport());
  // At 100 percent the new size is the model's own. The 200 typed below doubles each side: 20 ×
  // 200 / 100 = 40.
  EXPECT_EQ(s->newSizeLabel()->text(), QStringLiteral("20.00 × 20.00 × 20.00 mm"));
  EXPECT_FALSE(s->keepColorsBox()->isVisible());  // the cube has no colours
  EXPECT_FALSE(s->unitNoteLabel()->isVisible());

  typeInto(s->percentField(), QStringLiteral("200"));
  EXPECT_EQ(s->newSizeLabel()->text(), QStringLiteral("40.00 × 40.00 × 40.00 mm"));
  typeInto(s->percentField(), QStringLiteral("abc"));  // not a number: the last value stays
  EXPECT_EQ(s->model().percent(), 200);
  EXPECT_EQ(s->newSizeLabel()->text(), QStringLiteral("40.00 × 40.00 × 40.00 mm"));
  saveShot(s, "export-sheet.png");

  const QString target = folder_.file(QStringLiteral("cube-scaled.stl"));
  dialogs_.saveAnswer = SaveFileChoice{target, false};
  // The key is sent to the sheet and not to the button, so this also checks that Return reaches
  // the default button.
  QTest::keyClick(s, Qt::Key_Return);  // Export… is the default button
  EXPECT_EQ(dialogs_.lastSave.suggestedName, QStringLiteral("cube-scaled.stl"));
  EXPECT_EQ(dialogs_.lastSave.directory, folder_.path());
  ASSERT_TRUE(runEventsUntil([&] { return !s->model().isRunning() && s->resultLabel()->isVisible(); }));
  // The two invisible characters around the name are Unicode's first strong isolate and its
  // closing mark; they keep the direction of a file name from reordering the sentence.
  EXPECT_EQ(s->resultLabel()->text(), QStringLiteral("Saved \u2068cube-scaled.stl\u2069 (12 triangles)"));
  EXPECT_EQ(s->closeButton()->text(), QStringLiteral("Done"));
  saveShot(s, "export-sheet-saved.png");

  // Reads the written file back, so the size is checked in the file's geometry and not just in the
  // label.
  const auto written = mesh::MeshLoader::load(mesh::MeshSource::file(target.toStdString()));
  const mesh::Vec3 size = written->stats.bounds.size();
  EXPECT_NEAR(size.x, 40, 1e-4);
  EXPECT_NEAR(size.y, 40, 1e-4);
  EXPECT_NEAR(size.z, 40, 1e-4);

  QTest::mouseClick(s->showInFolderButton(), Qt::LeftButton);
  EXPECT_EQ(platform_.desktop.revealed, QStringList{target});

  // Escape closes the idle sheet and clears the request; the next one is new.
  QPointer<ExportSheet> old(s);
  // The QPointer turns null only when the sheet is deleted, so the wait tells a closed sheet from
  // a hidden one.
  QTest::keyClick(s, Qt::Key_Escape);
  ASSERT_TRUE(runEventsUntil([&] { return old.isNull(); }));
  EXPECT_FALSE(document->actions().showExport());
  ExportSheet* next = openSheet();
  // The 200 percent of the first sheet is gone: scale belongs to one sheet and is not carried
  // over.
  EXPECT_EQ(next->model().percent(), 100);
  EXPECT_FALSE(next->resultLabel()->isVisible());
}

// Whether `button` shows the focus ring: the middle of its top edge, 3 and
// 4 pixels in, is in the accent colour.
bool showsFocusRing(QPushButton* button) {
  // Draws the button into an image of its own, so windows lying over it on the screen do not
  // matter.
  const QImage image = button->grab().toImage();
  const QColor ring = button->palette().color(QPalette::Highlight);
  for (int y : {3, 4}) {
    const QColor c = image.pixelColor(image.width() / 2, y);
    // The three channel differences are added up. A pixel 20 off in each channel gives 60 and
    // still passes; 61 fails. Both rows have to match.
    if (std::abs(c.red() - ring.red()) + std::abs(c.green() - ring.green()) +
            std::abs(c.blue() - ring.blue()) > 60)
      return false;
  }
  return true;
}

// After a save, "Done" has the focus and "Export…" is the default button:
// the two look different, the focused one with its ring, and the focus
// moved to the default button adds the ring to it.
TEST_F(ExportBatchTest, TheFocusedAndTheDefaultButtonLookApart) {
  ASSERT_TRUE(testing::xdotoolInstalled());
  openCube();
  ExportSheet* s = openSheet();
  ASSERT_TRUE(s);
  dialogs_.saveAnswer = SaveFileChoice{folder_.file(QStringLiteral("marks.stl")), false};
  QTest::mouseClick(s->exportButton(), Qt::LeftButton);
  ASSERT_TRUE(runEventsUntil([&] { return !s->model().isRunning() && s->resultLabel()->isVisible(); }));
  // The ring belongs to a focused widget in the active window, so the sheet itself needs the focus
  // before either button is looked at.
  ASSERT_TRUE(testing::focusWindow(s));
  QPushButton* done = s->closeButton();
  QPushButton* exportButton = s->exportButton();
  ASSERT_EQ(done->text(), QStringLiteral("Done"));
  ASSERT_TRUE(exportButton->isDefault());
  done->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(runEventsUntil([&] { return done->hasFocus(); }));
  // Away from both buttons, so that neither is drawn under the pointer.
  QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
  syncWithDisplay(s);
  saveShot(s, "export-sheet-focus-and-default.png");
  EXPECT_TRUE(showsFocusRing(done));
  EXPECT_FALSE(showsFocusRing(exportButton));
  // The default button without focus, kept for comparison with the same button once it has the
  // focus.
  const QImage defaultOnly = exportButton->grab().toImage();

  exportButton->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(runEventsUntil([&] { return exportButton->hasFocus(); }));
  EXPECT_FALSE(showsFocusRing(done));
  EXPECT_TRUE(showsFocusRing(exportButton));
  // The button is the default one in both pictures, so a difference can only come from the focus.
  EXPECT_NE(exportButton->grab().toImage(), defaultOnly);
}

TEST_F(ExportBatchTest, ExportOntoTheModelItselfShowsTheSentenceInRed) {
  ModelDocument* document = openCube();
  ExportSheet* s = openSheet();
  // The source path is given as the target. The conversion has to refuse it, or it would overwrite
  // the file it reads from.
  dialogs_.saveAnswer = SaveFileChoice{document->path(), false};
  QTest::mouseClick(s->exportButton(), Qt::LeftButton);
  ASSERT_TRUE(runEventsUntil([&] { return !s->model().isRunning() && s->errorLabel()->isVisible(); }));
  EXPECT_EQ(s->errorLabel()->text(), QStringLiteral("The output file would replace the file being "
                                                    "converted. Choose another name or folder."));
  // The red channel of the error colour; checking it tells this label from ordinary text.
  EXPECT_EQ(s->errorLabel()->palette().color(QPalette::WindowText).red(), 0xD9);
  EXPECT_FALSE(s->resultLabel()->isVisible());
}

TEST_F(ExportBatchTest, PercentsThatAreNotPositiveDisableExport) {
  openCube();
  ExportSheet* s = openSheet();
  // "inf" and "nan" are read as numbers, unlike "abc" in the first test, which leaves the last
  // value standing. All four texts therefore give a value that is no usable scale: the size shows
  // a dash and Export… is off.
  for (const char* text : {"0", "-1", "inf", "nan"}) {
    SCOPED_TRACE(text);
    typeInto(s->percentField(), QString::fromLatin1(text));
    EXPECT_EQ(s->newSizeLabel()->text(), QStringLiteral("—"));
    EXPECT_FALSE(s->exportButton()->isEnabled());
  }
  typeInto(s->percentField(), QStringLiteral("100"));
  EXPECT_TRUE(s->exportButton()->isEnabled());
  // To a size: Height (Z) 2 in.
  fixture_.settings().setDisplayUnit(core::DisplayUnit::inch);
  QTest::mouseClick(s->fitButton(), Qt::LeftButton);
  EXPECT_TRUE(s->sizeField()->isVisible());
  EXPECT_FALSE(s->percentField()->isVisible());
  EXPECT_EQ(s->sizeUnitLabel()->text(), QStringLiteral("in"));
  typeInto(s->sizeField(), QStringLiteral("2"));
  EXPECT_EQ(s->newSizeLabel()->text(), QStringLiteral("2.000 × 2.000 × 2.000 in"));
  // 2 in are 50.8 mm, and the cube is 20 mm high, so the factor is 2.54. It applies to all three
  // axes, which is why each side reads 2.000 in.
  EXPECT_NEAR(*s->model().scaleFactor(), 50.8 / 20, 1e-6);
}

// A conversion held at its first progress report until the gate opens.
ExportModel::Services heldConverter(std::shared_ptr<Gate> gate) {
  // Runs the real converter but stops it at its first progress report, so a test can act at a
  // known point in the middle of a conversion. The gate is shared because the conversion may go on
  // after the sheet that started it is gone.
  ExportModel::Services services;
  services.convert = [gate](const path& source, const path& target,
                            const core::ConversionOptions& options, mesh::LengthUnit unit,
                            const std::function<void(double)>& progress,
                            const std::function<bool()>& isCancelled) {
    // One flag per conversion: the first report waits, the later ones pass.
    bool held = false;
    return core::ModelConverter::convert(
        mesh::MeshSource::file(source), target, options, unit,
        [&](double fraction) {
          // Hands the report on before waiting, so the sheet has its progress while the conversion
          // is held.
          progress(fraction);
          if (!held) {
            held = true;
            gate->wait();
          }
        },
        isCancelled);
  };
  return services;
}

TEST_F(ExportBatchTest, CancellingLeavesNoTargetAndEnablesTheForm) {
  ModelDocument* document = openCube();
  auto gate = std::make_shared<Gate>();
  // Presents the sheet directly instead of through the menu, since this is the way to give it a
  // converter of the test's own.
  ExportSheet* s = ExportSheet::present(document->model(), document->actions(), fixture_.settings(),
                                        window(), heldConverter(gate));
  s->model().setFormat(core::OutputFormat::threeMF);
  const QString target = folder_.file(QStringLiteral("held.3mf"));
  dialogs_.saveAnswer = SaveFileChoice{target, false};
  QTest::mouseClick(s->exportButton(), Qt::LeftButton);
  // One waiter at the gate means that the conversion is really under way and not just queued.
  ASSERT_TRUE(runEventsUntil([&] { return gate->waiting() == 1; }));
  EXPECT_FALSE(s->form()->isEnabled());
  EXPECT_TRUE(s->progressBar()->isVisible());
  EXPECT_EQ(s->closeButton()->text(), QStringLiteral("Cancel"));
  EXPECT_FALSE(s->exportButton()->isVisible());
  saveShot(s, "export-sheet-running.png");
  // Escape has two meanings: it cancels a running export and closes an idle sheet. The converter
  // is still held, so it can notice the cancelling only after the gate opens.
  QTest::keyClick(s, Qt::Key_Escape);  // cancels, the sheet stays
  EXPECT_TRUE(s->isVisible());
  gate->open();
  ASSERT_TRUE(runEventsUntil([&] { return !s->model().isRunning(); }));
  EXPECT_TRUE(s->form()->isEnabled());
  EXPECT_FALSE(s->errorLabel()->isVisible());
  EXPECT_FALSE(s->resultLabel()->isVisible());
  // Neither the target nor a temporary file may stay behind, since the cancelled conversion had
  // already begun.
  EXPECT_FALSE(QFile::exists(target));
  EXPECT_TRUE(temporaries().isEmpty());
}

// A clock of the test's own for the buttons that ignore late clicks; the
// real one again when the test ends.
class ManualClock {
 public:
  ManualClock() {
    // The lambda holds its own reference to the time point, so the installed clock stays valid on
    // its own. now_ is declared further down but initialized before this body runs.
    LateClickGuard::setClock([now = now_] { return *now; });
  }
  // An empty function puts the real clock back. Without this the tests that follow would run on a
  // time that stands still.
  ~ManualClock() { LateClickGuard::setClock({}); }
  void advance(std::chrono::milliseconds by) { *now_ += by; }

 private:
  std::shared_ptr<std::chrono::steady_clock::time_point> now_ =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1));
};

// Export… comes back where Cancel was as a conversion ends. A click on it
// within half a second of its return asks for no file (it was meant for
// Cancel), nor does a press made on Cancel and let go after the end; a
// click later does.
TEST_F(ExportBatchTest, AClickMeantForCancelNeverExportsAgain) {
  // Installed before the sheet exists, so the moments when buttons appear and the moments of the
  // clicks are measured on the same clock.
  ManualClock clock;
  ModelDocument* document = openCube();
  auto gate = std::make_shared<Gate>();
  ExportSheet* s = ExportSheet::present(document->model(), document->actions(), fixture_.settings(),
                                        window(), heldConverter(gate));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(s, testing::windowWaitMs));
  dialogs_.saveAnswer = SaveFileChoice{folder_.file(QStringLiteral("late.stl")), false};
  QTest::mouseClick(s->exportButton(), Qt::LeftButton);
  ASSERT_TRUE(runEventsUntil([&] { return gate->waiting() == 1; }));
  EXPECT_FALSE(s->exportButton()->isVisible());

  struct Late {
    const char* what;
    bool pressDuringTheRun;  // else the whole click comes after the end
    // How far the clock moves between the end of the run and the click or release.
    std::chrono::milliseconds after;
    bool exports;
  };
  // 499 and 500 ms pin the limit down: exactly half a second already counts as a click meant for
  // Export….
  const Late lates[] = {
      {"pressed on Cancel, let go on Export…", true, std::chrono::milliseconds(0), false},
      {"clicked at once", false, std::chrono::milliseconds(0), false},
      {"clicked just within the half second", false, std::chrono::milliseconds(499), false},
      {"clicked after the half second", false, std::chrono::milliseconds(500), true},
  };
  for (const Late& late : lates) {
    SCOPED_TRACE(late.what);
    // The run started above serves the first case. Each case ends its run, so the later ones start
    // another.
    if (!s->model().isRunning()) {
      // A new run to end: Export… with the gate held.
      gate->close();
      // Arrivals add up over all runs, so the new run is recognized by one more than before.
      const int before = gate->arrived();
      dialogs_.saveAnswer = SaveFileChoice{folder_.file(QStringLiteral("late.stl")), false};
      // Moves past the half second, or the click that is to start this run would itself be ignored
      // as late.
      clock.advance(std::chrono::seconds(1));
      QTest::mouseClick(s->exportButton(), Qt::LeftButton);
      ASSERT_TRUE(runEventsUntil([&] { return gate->arrived() == before + 1; }));
    }
    // With no file to answer, a click that does get through asks for a name but starts no run. The
    // emptied request then shows whether anybody asked.
    dialogs_.saveAnswer = std::nullopt;
    dialogs_.lastSave = {};
    // Where the pointer is: Export… takes Cancel's place at the right end.
    const QPoint at = s->closeButton()->mapTo(s, s->closeButton()->rect().center());
    // The press has to come while Cancel is still there, so before the gate opens and the run
    // ends.
    if (late.pressDuringTheRun) QTest::mousePress(s->closeButton(), Qt::LeftButton);
    gate->open();
    ASSERT_TRUE(runEventsUntil([&] { return !s->model().isRunning() && s->exportButton()->isVisible(); }));
    // Checks the premise of the test: the pointer that was over Cancel is now over Export….
    EXPECT_EQ(s->childAt(at), s->exportButton());
    clock.advance(late.after);
    if (late.pressDuringTheRun) {
      // The button pressed keeps the pointer: it gets the release, where
      // the pointer is now.
      QTest::mouseRelease(s->closeButton(), Qt::LeftButton, {}, s->closeButton()->mapFrom(s, at));
    } else {
      QTest::mouseClick(s->exportButton(), Qt::LeftButton);
    }
    // A suggested name is there only if the save dialog was asked for since the request was
    // emptied.
    EXPECT_EQ(!dialogs_.lastSave.suggestedName.isEmpty(), late.exports);
    EXPECT_TRUE(s->isVisible());
  }
}

TEST_F(ExportBatchTest, ClosingTheTabDuringAnExportCancelsIt) {
  ModelDocument* document = openCube();
  auto gate = std::make_shared<Gate>();
  QPointer<ExportSheet> s = ExportSheet::present(document->model(), document->actions(),
                                                 fixture_.settings(), window(), heldConverter(gate));
  const QString target = folder_.file(QStringLiteral("closed.ply"));
  s->model().setFormat(core::OutputFormat::ply);
  dialogs_.saveAnswer = SaveFileChoice{target, false};
  QTest::mouseClick(s->exportButton(), Qt::LeftButton);
  ASSERT_TRUE(runEventsUntil([&] { return gate->waiting() == 1; }));
  // The tab closes while the converter is held, so the sheet has to go without waiting for the
  // conversion.
  delegate_->documents().closeDocument(document);
  ASSERT_TRUE(runEventsUntil([&] { return s.isNull(); }));
  gate->open();
  // The conversion outlives the sheet. Looking for files before the shared runner is idle would
  // prove nothing, as it could still write one.
  ASSERT_TRUE(runEventsUntil([&] { return WorkRunner::shared().busyCount() == 0; }));
  EXPECT_FALSE(QFile::exists(target));
  EXPECT_TRUE(temporaries().isEmpty());
}

// Names typed into the real save dialog (Qt's own, as the application runs
// it on a display without a desktop theme): the file written always ends in
// the chosen format's extension, whatever extension was typed, and the
// dialog asks about replacing the file that is written.
TEST_F(ExportBatchTest, TheSaveDialogPutsTheFormatsExtensionOnATypedName) {
  // Only the file dialogs become Qt's own here; alerts, clipboard and desktop still go to the
  // recording platform.
  scope_.reset();
  scope_.emplace(
      PlatformServices{qtPlatformServices().dialogs, &platform_.alerts, &platform_.clipboard, &platform_.desktop});
  // The attribute holds for the whole application, so its old value is put back when the test
  // ends, also after a failed ASSERT.
  const bool nativeDialogsWereOff = QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs);
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  const auto restore = qScopeGuard(
      [&] { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, nativeDialogsWereOff); });
  openCube();
  const auto saveDialog = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
    // The cast gives both return statements the same type, which the lambda's deduced return type
    // requires.
    return static_cast<QFileDialog*>(nullptr);
  };
  // Exports with `typed` in the name field; the replace question, when the
  // dialog asks one, is answered Yes, and the name field's text and the
  // question are kept in `asked` ("name|question").
  const auto exportAs = [&](core::OutputFormat format, const QString& typed, QString& asked) {
    ExportSheet* s = openSheet();
    s->model().setFormat(format);
    QTest::mouseClick(s->exportButton(), Qt::LeftButton);
    ASSERT_TRUE(runEventsUntil([&] { return saveDialog() != nullptr; }));
    QFileDialog* dialog = saveDialog();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog, testing::windowWaitMs));
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    const std::string_view extension = core::fileExtension(format);
    // The dialog opens with the model's base name and the chosen format's extension, such as
    // cube.3mf for 3MF.
    EXPECT_EQ(name->text(), QStringLiteral("cube.") + QString::fromUtf8(extension.data(), qsizetype(extension.size())));
    // Qt's dialog writes the file list's selection into the name field
    // whenever the field is without focus (as its folder loads): type only
    // once the field has it.
    focusNameField(dialog, name);
    name->selectAll();
    QTest::keyClicks(name, typed);
    ASSERT_EQ(name->text(), typed);
    // Qt's question runs its own event loop inside the key press.
    QTimer answer;
    // The timer has to be running before Return is sent: keyClick does not come back while the
    // question is open, and only events inside that inner loop can answer it.
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible()) continue;
        // The name field shows the name asked about.
        asked = name->text() + QLatin1Char('|') + box->text();
        saveShot(box, "export-dialog-replace-question.png");
        box->button(QMessageBox::Yes)->click();
        // One answer is enough; the timer would otherwise keep looking until the export has ended.
        // When no question comes, it ends with this lambda and `asked` stays empty.
        answer.stop();
      }
    });
    answer.start();
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(runEventsUntil([&] { return !s->model().isRunning() && s->resultLabel()->isVisible(); }));
    saveShot(s, "export-sheet-typed-extension.png");
    QTest::mouseClick(s->closeButton(), Qt::LeftButton);
    // Waits until the old sheet is deleted, or the next openSheet could find it instead of a new
    // one.
    ASSERT_TRUE(runEventsUntil([&] { return !sheet(); }));
  };

  struct Case {
    core::OutputFormat format;
    const char* typed;
    const char* written;
    mesh::MeshFormat read;
  };
  // An ending that names another model format is replaced, whatever its case: chain.ply becomes
  // chain.3mf and ring.Obj becomes ring.stl. An ending that is no such format belongs to the name
  // and stays, so chain.v2 becomes chain.v2.ply. Only the last ending counts, so chain.3mf.stl
  // stays as it is for STL.
  const Case cases[] = {
      {core::OutputFormat::threeMF, "chain.ply", "chain.3mf", mesh::MeshFormat::threeMF},
      {core::OutputFormat::threeMF, "Link.STL", "Link.3mf", mesh::MeshFormat::threeMF},
      {core::OutputFormat::stlBinary, "chain.3mf.stl", "chain.3mf.stl", mesh::MeshFormat::stlBinary},
      {core::OutputFormat::stlAscii, "ring.Obj", "ring.stl", mesh::MeshFormat::stlAscii},
      {core::OutputFormat::ply, "chain.v2", "chain.v2.ply", mesh::MeshFormat::ply},
      {core::OutputFormat::obj, "chain.mtl", "chain.mtl.obj", mesh::MeshFormat::obj},
      {core::OutputFormat::threeMF, "plate", "plate.3mf", mesh::MeshFormat::threeMF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Compares the whole folder as a set, hidden files included, so a second file under the typed
    // name or a leftover temporary file would show.
    const auto files = [&] {
      const QStringList names = QDir(folder_.path()).entryList(QDir::Files | QDir::Hidden);
      return QSet<QString>(names.begin(), names.end());
    };
    const QSet<QString> before = files();
    QString asked;
    exportAs(c.format, QString::fromUtf8(c.typed), asked);
    // None of the written names existed before, so the dialog had nothing to ask.
    EXPECT_TRUE(asked.isEmpty()) << asked.toStdString();
    const QString written = folder_.file(QString::fromUtf8(c.written));
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_EQ(files(), QSet<QString>(before) << QString::fromUtf8(c.written))
        << "nothing but the file with the format's extension is written";
    const auto model = mesh::MeshLoader::load(mesh::MeshSource::file(written.toStdString()));
    // The content has to match as well: a file renamed but written in the typed format would fail
    // here.
    EXPECT_EQ(model->format, c.read);
    EXPECT_EQ(model->stats.triangleCount, 12);
  }
  // chain.3mf exists now: the dialog asks about it, not about the typed name.
  QString asked;
  // The typed chain.PLY does not exist, but the name it turns into does, from the first case.
  exportAs(core::OutputFormat::threeMF, QStringLiteral("chain.PLY"), asked);
  EXPECT_TRUE(asked.startsWith(QStringLiteral("chain.3mf|chain.3mf already exists."))) << asked.toStdString();
  EXPECT_FALSE(QFile::exists(folder_.file(QStringLiteral("chain.PLY"))));
  EXPECT_EQ(mesh::MeshLoader::load(mesh::MeshSource::file(folder_.file(QStringLiteral("chain.3mf")).toStdString()))
                ->format,
            mesh::MeshFormat::threeMF);
}

// Save Image through Qt's own dialog: a typed name with another image
// extension, or none, is saved as a PNG whose name ends in ".png".
TEST_F(ExportBatchTest, TheSaveImageDialogPutsPngOnATypedName) {
  // Swaps in Qt's own file dialogs and keeps the recorded alerts, which the last line of the test
  // checks for errors.
  scope_.reset();
  scope_.emplace(
      PlatformServices{qtPlatformServices().dialogs, &platform_.alerts, &platform_.clipboard, &platform_.desktop});
  openCube();
  const auto saveDialog = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
    return static_cast<QFileDialog*>(nullptr);
  };
  struct Case {
    const char* typed;
    const char* written;
  };
  // The same rule as for models: an image ending is replaced, and an unknown one such as .v2 is
  // kept with .png added.
  const Case cases[] = {{"view.jpg", "view.png"}, {"plate", "plate.png"}, {"shot.v2", "shot.v2.png"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const QStringList before = QDir(folder_.path()).entryList(QDir::Files | QDir::Hidden);
    window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window(), testing::windowWaitMs));
    action(Command::saveImage)->trigger();
    ASSERT_TRUE(runEventsUntil([&] { return saveDialog() != nullptr; }));
    QFileDialog* dialog = saveDialog();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog, testing::windowWaitMs));
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("cube.png"));
    focusNameField(dialog, name);
    name->selectAll();
    QTest::keyClicks(name, QString::fromUtf8(c.typed));
    ASSERT_EQ(name->text(), QString::fromUtf8(c.typed));
    QTest::keyClick(name, Qt::Key_Return);
    const QString written = folder_.file(QString::fromUtf8(c.written));
    // The image is written some time after the dialog closes. A file that is missing or cannot be
    // read yet gives a QImage of width 0, so the wait goes on until the whole picture can be
    // loaded.
    ASSERT_TRUE(runEventsUntil([&] { return QImage(written).width() == 2048; }));
    // Asks the reader for the format found in the file, so a JPEG under a .png name would not
    // pass.
    EXPECT_EQ(QImageReader(written).format(), QByteArray("png"));
    QStringList after = QDir(folder_.path()).entryList(QDir::Files | QDir::Hidden);
    // Takes out the one expected file; what is left must equal the list from before.
    after.removeOne(QString::fromUtf8(c.written));
    EXPECT_EQ(after, before) << "nothing but the PNG is written";
  }
  EXPECT_TRUE(platform_.alerts.errors.isEmpty());
}

// The material-library question as the user meets it: Return and Escape
// both keep the other model's library, byte for byte, and export nothing.
TEST_F(ExportBatchTest, TheLibraryQuestionKeepsTheFileOnReturnAndEscape) {
  openCube();
  const QString target = folder_.file(QStringLiteral("other.obj"));
  const QString library = folder_.file(QStringLiteral("other.mtl"));
  // An OBJ export to other.obj goes with a library named other.mtl. Only that library exists
  // beforehand, so the question is about it and not about the target.
  const QByteArray bytes = "# another model's materials\nnewmtl m0\nKd 1 0 0\n";
  {
    QFile file(library);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  const auto question = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return static_cast<QMessageBox*>(nullptr);
  };
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
    SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Escape");
    ExportSheet* s = openSheet();
    s->model().setFormat(core::OutputFormat::obj);
    dialogs_.saveAnswer = SaveFileChoice{target, false};
    QTest::mouseClick(s->exportButton(), Qt::LeftButton);
    ASSERT_TRUE(runEventsUntil([&] { return question() != nullptr; }));
    QMessageBox* box = question();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box, testing::windowWaitMs));
    // Return presses the default button, so Cancel has to be that button for the file to be kept.
    EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Cancel"));
    saveShot(box, "export-library-question.png");
    box->activateWindow();
    QTest::keyClick(box, key);
    ASSERT_TRUE(runEventsUntil([&] { return question() == nullptr; }));
    // Lets events queued by the answer run first; an export started by them would be seen in the
    // next check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(s->model().isRunning());
    QFile file(library);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    EXPECT_FALSE(QFile::exists(target));
    // Declining ends only the export. The sheet is still open and has to be closed before the
    // second key gets a new one.
    QTest::mouseClick(s->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(runEventsUntil([&] { return !sheet(); }));
  }
}

// A tetrahedron with a colour per vertex, as an ASCII PLY file.
bool writeColoredTetrahedron(const QString& path) {
  // Four corners with 10 mm edges along the axes, coloured red, green, blue and yellow. The
  // vertices carry the colours, which is enough for the loaded mesh to report file colours.
  // Returns false when the file cannot be opened.
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write("ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
             "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
             "element face 4\nproperty list uchar int vertex_indices\nend_header\n"
             "0 0 0 255 0 0\n10 0 0 0 255 0\n0 10 0 0 0 255\n0 0 10 255 255 0\n"
             "3 0 2 1\n3 0 1 3\n3 1 2 3\n3 0 3 2\n");
  return true;
}

// The keep caption shows whenever reduction is on, whatever rows were
// hidden before, and the sheet is no taller than its content.
TEST_F(ExportBatchTest, TheKeepCaptionFollowsReductionAfterRowsHide) {
  // A model with colours of its own, so "Keep file colors" shows and hides.
  const QString colored = folder_.file(QStringLiteral("colored.ply"));
  ASSERT_TRUE(writeColoredTetrahedron(colored));
  ModelDocument* document = delegate_->documents().openModelFile(colored);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window(), testing::windowWaitMs));
  ASSERT_TRUE(runEventsUntil([&] { return document->model().isReady(); }));
  // The premise of the test: without file colours the "Keep file colors" row would not come and go
  // with the format.
  ASSERT_TRUE(document->model().loaded()->mesh->hasFileColors());
  ExportSheet* s = openSheet();
  const auto choose = [&](core::OutputFormat format) {
    const int index = s->formatPicker()->findData(static_cast<int>(format));
    s->formatPicker()->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, which Qt keeps for choices made by the user, so the
    // signal is sent by hand.
    emit s->formatPicker()->activated(index);
    ASSERT_TRUE(syncWithDisplay(s));
  };
  // Clicks a check box on its box.
  const auto toggle = [s](QCheckBox* box) {
    // Aims at the indicator at the left end. A check box takes clicks only on its indicator and
    // text, and the middle of a wide one can lie beyond both.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    ASSERT_TRUE(syncWithDisplay(s));
  };
  // Brings the box to a known state, as the heights below are compared with reduction off.
  if (s->simplifyBox()->isChecked()) toggle(s->simplifyBox());
  choose(core::OutputFormat::stlBinary);
  // The height in binary STL with the colour row shown and reduction off; the sheet has to come
  // back to exactly this.
  const int plainHeight = s->height();
  choose(core::OutputFormat::stlAscii);
  EXPECT_LT(s->height(), plainHeight) << "the sheet shrinks when a row hides";
  choose(core::OutputFormat::stlBinary);
  EXPECT_EQ(s->height(), plainHeight) << "the sheet shrinks back when rows hide";
  toggle(s->simplifyBox());
  ASSERT_TRUE(s->model().simplify());
  ASSERT_TRUE(runEventsUntil([&] { return s->keepSlider()->isVisible(); }));
  QLabel* caption = s->keepCaptionLabel();
  EXPECT_TRUE(caption->isVisible());
  EXPECT_TRUE(caption->text().startsWith(QStringLiteral("About "))) << caption->text().toStdString();
  // Wholly visible: its wrapped text fits its frame, and the frame the sheet.
  EXPECT_GE(caption->height(), caption->heightForWidth(caption->width()));
  const QRect inSheet(caption->mapTo(s, QPoint(0, 0)), caption->size());
  EXPECT_TRUE(s->rect().contains(inSheet));
  saveShot(s, "export-sheet-caption.png");
  toggle(s->simplifyBox());
  // The caption and slider rows give their height back when reduction goes off again.
  EXPECT_EQ(s->height(), plainHeight);
}

// Every road through the format picker and the reduction box, for a model
// with colours of its own (its "Keep file colors" row comes and goes) and
// one without: after each step the caption shows, wholly, exactly while
// reduction is on. Formats are chosen in the picker's open list.
TEST_F(ExportBatchTest, TheKeepCaptionShowsOnEveryRoadWhileReductionIsOn) {
  const QString colored = folder_.file(QStringLiteral("colored.ply"));
  ASSERT_TRUE(writeColoredTetrahedron(colored));
  using F = core::OutputFormat;
  // A step: a format to choose, or nothing to tick or untick the box.
  using Step = std::optional<F>;
  // The same step ticks and unticks, as it clicks the box. In "tick, ASCII, untick, tick" the
  // third step turns reduction off and the fourth turns it on again.
  const Step tick = std::nullopt;
  struct Road {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Road> roads = {
      {"tick at once", {tick}},
      {"binary to ASCII, then tick", {F::stlAscii, tick}},
      {"binary to ASCII and back, then tick", {F::stlAscii, F::stlBinary, tick}},
      {"tick, then ASCII", {tick, F::stlAscii}},
      {"tick, then every format", {tick, F::stlAscii, F::obj, F::ply, F::threeMF, F::stlBinary}},
      {"ASCII to OBJ, tick, back to ASCII", {F::stlAscii, F::obj, tick, F::stlAscii}},
      {"tick, ASCII, untick, tick", {tick, F::stlAscii, tick, tick}},
      {"3MF, tick, ASCII, untick, binary, tick", {F::threeMF, tick, F::stlAscii, tick, F::stlBinary, tick}},
  };
  // The empty name means the cube. It goes first and stays open; the coloured model then joins it
  // as a second tab.
  for (const QString& file : {QString(), colored}) {
    SCOPED_TRACE(file.isEmpty() ? "the cube" : "a coloured model");
    if (file.isEmpty()) {
      openCube();
    } else {
      ModelDocument* document = delegate_->documents().openModelFile(file);
      ASSERT_TRUE(runEventsUntil([&] { return document->model().isReady(); }));
      // The sheet exports the current tab, so the coloured model is brought to the front
      // explicitly.
      window()->selectDocument(document);
    }
    for (const Road& road : roads) {
      SCOPED_TRACE(road.name);
      // Every sheet starts in binary STL without reduction.
      fixture_.settings().store().setValue(QLatin1String(ExportModel::formatKey), QStringLiteral("stlBinary"));
      ExportSheet* s = openSheet();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(s, testing::windowWaitMs));
      int step = 0;
      for (const Step& next : road.steps) {
        SCOPED_TRACE(step++);
        if (next) {
          QComboBox* picker = s->formatPicker();
          const int index = picker->findData(static_cast<int>(*next));
          // Opens the real list and clicks the entry, so the picker behaves as it does for a user,
          // its own signals included.
          picker->showPopup();
          QAbstractItemView* list = picker->view();
          ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window(), testing::windowWaitMs));
          const QModelIndex item = list->model()->index(index, 0);
          QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(item).center());
          // The popup's click takes effect through events; the next step must not begin before the
          // model has the new format.
          ASSERT_TRUE(runEventsUntil([&] { return s->model().format() == *next; }));
        } else {
          QCheckBox* box = s->simplifyBox();
          QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
        }
        ASSERT_TRUE(syncWithDisplay(s));
        QLabel* caption = s->keepCaptionLabel();
        // The model is the measure here, so caption and slider are compared with what will really
        // be exported and not with a count of the clicks.
        const bool reducing = s->model().simplify();
        EXPECT_EQ(caption->isVisible(), reducing);
        EXPECT_EQ(s->keepSlider()->isVisible(), reducing);
        // The text of a hidden caption says nothing, so the checks below are for reduction turned
        // on.
        if (!reducing) continue;
        EXPECT_TRUE(caption->text().startsWith(QStringLiteral("About "))) << caption->text().toStdString();
        EXPECT_TRUE(caption->text().endsWith(QStringLiteral(" triangles. Fine detail may soften.")));
        EXPECT_TRUE(test::showsWholeText(*caption, s->rect()));
      }
      saveShot(s, QStringLiteral("export-caption-%1.png").arg(QString::fromLatin1(road.name).left(12)));
      QTest::mouseClick(s->closeButton(), Qt::LeftButton);
      ASSERT_TRUE(runEventsUntil([&] { return !sheet(); }));
    }
  }
}

// --- the batch window --------------------------------------------------------

// Three models, one of them corrupt, in a folder of their own.
QString threeModels(const TemporaryFolder& folder) {
  // Returns the folder's path. The names sort as a, bad, c, so the corrupt file sits in the middle
  // and the batch has to carry on past it.
  const QString models = folder.file(QStringLiteral("models"));
  QDir().mkpath(models);
  QFile::copy(QString::fromUtf8(cubeStl), models + QStringLiteral("/a.stl"));
  QFile::copy(QString::fromUtf8(cubeStl), models + QStringLiteral("/c.stl"));
  QFile bad(models + QStringLiteral("/bad.stl"));
  bad.open(QIODevice::WriteOnly);
  // An ASCII STL that breaks off inside a vertex, after two of its three coordinates. It looks
  // like a model by name and first line but cannot be loaded.
  bad.write("solid bad\n  facet normal 0 0 1\n    outer loop\n      vertex 1 2\n");
  return models;
}

// Asks the delegate for the window and waits until one is visible. Hidden batch windows are passed
// over; the result is null when none shows up in time.
BatchWindow* showBatch(AppDelegate& delegate) {
  delegate.showBatch();
  BatchWindow* window = nullptr;
  runEventsUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* b = qobject_cast<BatchWindow*>(w); b && b->isVisible()) window = b;
    return window != nullptr;
  });
  return window;
}

TEST_F(ExportBatchTest, BatchOfThreeWithOneCorruptThroughTheWindow) {
  EXPECT_TRUE(action(Command::batch)->isEnabled());
  BatchWindow* b = showBatch(*delegate_);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->windowTitle(), QStringLiteral("Batch Convert"));
  EXPECT_EQ(b->size(), QSize(BatchWindow::defaultWidth, BatchWindow::defaultHeight));
  // Without folders there is nothing to start.
  EXPECT_FALSE(b->actionButton()->isEnabled());
  EXPECT_EQ(b->inputPathLabel()->property("fullText").toString(), QStringLiteral("Not chosen"));

  const QString models = threeModels(folder_);
  dialogs_.folderAnswer = models;
  QTest::mouseClick(b->chooseInputButton(), Qt::LeftButton);
  EXPECT_EQ(dialogs_.folderPrompts, QStringList{"Choose"});
  // The input folder brings its default output folder along, as none was chosen before.
  EXPECT_EQ(b->outputPathLabel()->property("fullText").toString(), models + "/Quenlo Output");
  ASSERT_TRUE(runEventsUntil([&] { return b->countLabel()->isVisible(); }));
  // The corrupt file is counted too: it fails when it is converted, not when it is counted.
  EXPECT_EQ(b->countLabel()->text(), QStringLiteral("3 models found"));
  EXPECT_TRUE(b->actionButton()->isEnabled());
  EXPECT_EQ(b->actionButton()->text(), QStringLiteral("Start"));
  b->formatPicker()->setCurrentIndex(0);
  // Setting the index in code does not emit activated, so it is sent by hand for the choice to
  // count as the user's.
  emit b->formatPicker()->activated(0);  // STL (binary)
  saveShot(b, "batch-window.png");

  QTest::keyClick(b, Qt::Key_Return);  // Start is the default button
  EXPECT_TRUE(b->job().isRunning());
  EXPECT_FALSE(b->form()->isEnabled());
  EXPECT_EQ(b->actionButton()->text(), QStringLiteral("Stop"));
  // The delegate follows the window's job, so the application knows that a batch is running.
  EXPECT_TRUE(delegate_->isBatchRunning());
  ASSERT_TRUE(runEventsUntil([&] { return !b->job().isRunning(); }));
  EXPECT_FALSE(delegate_->isBatchRunning());
  saveShot(b, "batch-window-summary.png");

  const core::BatchSummary& summary = *b->job().summary();
  // Failed items have a result as well. They come in name order, which is why results[1] below is
  // bad.stl.
  ASSERT_EQ(summary.results.size(), 3u);
  const QStringList texts = b->summaryTexts();
  EXPECT_TRUE(texts.contains("2 done")) << texts.join(" | ").toStdString();
  EXPECT_TRUE(texts.contains("1 failed"));
  EXPECT_FALSE(texts.contains("Stopped"));
  ASSERT_TRUE(summary.results[1].error);
  // The failure line is built from the shown form of the name, a colon and the error text of the
  // result.
  EXPECT_TRUE(texts.contains(QString::fromStdString(mesh::shownName("bad.stl")) + ": " +
                             QString::fromStdString(*summary.results[1].error)));
  EXPECT_TRUE(QFile::exists(models + "/Quenlo Output/summary.csv"));
  EXPECT_TRUE(QFile::exists(models + "/Quenlo Output/a.stl"));
  EXPECT_TRUE(QFile::exists(models + "/Quenlo Output/a.png"));
  // A failed file counts as handled, so the run still ends at its full fraction.
  EXPECT_EQ(b->job().fraction(), 1.0);

  ASSERT_TRUE(b->showInFolderButton());
  QTest::mouseClick(b->showInFolderButton(), Qt::LeftButton);
  EXPECT_EQ(platform_.desktop.revealed, QStringList{models + "/Quenlo Output"});
}

TEST_F(ExportBatchTest, StopShowsStoppedAndReopeningShowsTheSameRun) {
  auto gate = std::make_shared<Gate>();
  BatchServices services;
  services.countFiles = [](const core::BatchRequest&) -> int64_t { return 5; };
  services.runBatch = [gate](const core::BatchRequest&,
                             const std::function<void(const core::BatchProgress&)>& progress,
                             const std::function<bool()>& isCancelled) {
    // Reports once and then waits, so the test can look at the window in the middle of a run.
    core::BatchProgress report;
    report.fraction = 0.4;
    report.currentFile = path("/in/part 7.stl");
    progress(report);
    gate->wait();
    core::BatchSummary summary;
    summary.totalFiles = 5;
    // Read after the wait, so it is true only if Stop was pressed while the run was held.
    summary.cancelled = isCancelled();
    // Two of five files are handled. A default result carries no error and therefore counts as
    // done, which gives "2 done".
    summary.results.resize(2);
    summary.warnings.push_back("Folders that could not be read were left out: 1.");
    return summary;
  };
  // Registers another factory in place of the one from SetUp, so the next showBatch builds a
  // window with these services.
  delegate_->registerBatchWindow([this, services]() -> QWidget* {
    auto* w = new BatchWindow(fixture_.settings(), services);
    // The factory makes this connection itself; the delegate hears of a running batch through it.
    QObject::connect(&w->job(), &BatchJobModel::runningChanged, delegate_.get(),
                     &AppDelegate::setBatchRunning);
    return w;
  });
  BatchWindow* b = showBatch(*delegate_);
  b->job().setOutputFolder(path(folder_.path().toStdString()));
  b->job().setInputFolder(path(folder_.path().toStdString()));
  // The button turns on only when the count is in, and the count comes through the event loop.
  ASSERT_TRUE(runEventsUntil([&] { return b->actionButton()->isEnabled(); }));
  QTest::mouseClick(b->actionButton(), Qt::LeftButton);
  ASSERT_TRUE(runEventsUntil([&] { return b->currentFileLabel()->text() == "part 7.stl"; }));
  // The bar counts in thousandths: 0.4 becomes 400.
  EXPECT_EQ(b->progressBar()->value(), 400);
  saveShot(b, "batch-window-running.png");

  // Closing only hides the window while its job goes on; showing it again must give the same
  // object with the run still in it.
  b->close();
  EXPECT_FALSE(b->isVisible());
  EXPECT_EQ(showBatch(*delegate_), b);
  EXPECT_TRUE(b->job().isRunning());
  EXPECT_TRUE(b->progressBar()->isVisible());

  QTest::mouseClick(b->actionButton(), Qt::LeftButton);  // Stop
  // Stop was pressed while the run was held, so the run finds the flag set as soon as it goes on.
  gate->open();
  ASSERT_TRUE(runEventsUntil([&] { return !b->job().isRunning(); }));
  const QStringList texts = b->summaryTexts();
  EXPECT_TRUE(texts.contains("2 done")) << texts.join(" | ").toStdString();
  EXPECT_TRUE(texts.contains("Stopped"));
  EXPECT_TRUE(texts.contains("Folders that could not be read were left out: 1."));
}

// While a batch runs, the window holds the keyboard (no button that goes
// when the run ends is focused by itself) and Tab reaches Stop; as it ends,
// Start takes the keyboard, from the window or from Stop. Start and Stop are
// two buttons, each named so from the start: neither is ever renamed.
TEST_F(ExportBatchTest, TheWindowHoldsTheKeyboardWhileABatchRunsAndStartTakesItBack) {
  // Holds the run so that the focus can be looked at while the batch is going. The same gate
  // serves both rounds and is closed again at the start of each.
  auto gate = std::make_shared<Gate>();
  BatchServices services;
  services.countFiles = [](const core::BatchRequest&) -> int64_t { return 1; };
  services.runBatch = [gate](const core::BatchRequest&,
                             const std::function<void(const core::BatchProgress&)>&,
                             const std::function<bool()>&) {
    gate->wait();
    core::BatchSummary summary;
    summary.totalFiles = 1;
    summary.results.resize(1);
    return summary;
  };
  delegate_->registerBatchWindow([this, services]() -> QWidget* {
    return new BatchWindow(fixture_.settings(), services);
  });
  BatchWindow* b = showBatch(*delegate_);
  // The two look-alike buttons say what each chooses.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(b->chooseInputButton())->text(QAccessible::Name),
            QStringLiteral("Choose the models folder"));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(b->chooseOutputButton())->text(QAccessible::Name),
            QStringLiteral("Choose the output folder"));
  b->job().setOutputFolder(path(folder_.path().toStdString()));
  b->job().setInputFolder(path(folder_.path().toStdString()));
  ASSERT_TRUE(runEventsUntil([&] { return b->actionButton()->isEnabled(); }));

  // A set does not depend on which of the two buttons carries which text yet, and two equal texts
  // would leave it with one entry.
  const QSet<QString> names = {b->startButton()->text(), b->stopButton()->text()};
  EXPECT_EQ(names, (QSet<QString>{QStringLiteral("Start"), QStringLiteral("Stop")}));
  struct Run {
    const char* what;
    bool tabToStop;
  };
  for (const Run run : {Run{"the window holds the keyboard", false}, Run{"Stop focused with Tab", true}}) {
    SCOPED_TRACE(run.what);
    gate->close();
    // Return typed on a control of the form, which the run disables.
    b->formatPicker()->setFocus();
    ASSERT_TRUE(runEventsUntil([&] { return QApplication::focusWidget() == b->formatPicker(); }));
    // Return on the picker has to reach the default button, Start. A key through the X server
    // takes the route a user's key takes.
    typeKeys(b, QStringLiteral("Return"));
    ASSERT_TRUE(runEventsUntil([&] { return b->job().isRunning(); }));
    // actionButton() gives the one of the two buttons that is in use, so it changes from Start to
    // Stop with the run.
    EXPECT_EQ(b->actionButton(), b->stopButton());
    EXPECT_FALSE(b->startButton()->isVisible());
    // The form is disabled now, so the picker cannot keep the focus, and the window itself takes
    // it. Return or Space typed by habit then presses no button.
    EXPECT_EQ(QApplication::focusWidget(), b);
    if (run.tabToStop) {
      typeKeys(b, QStringLiteral("Tab"));
      ASSERT_TRUE(runEventsUntil([&] { return QApplication::focusWidget() == b->stopButton(); }));
    }
    gate->open();
    ASSERT_TRUE(runEventsUntil([&] { return !b->job().isRunning(); }));
    EXPECT_EQ(b->actionButton(), b->startButton());
    EXPECT_FALSE(b->stopButton()->isVisible());
    // Holds for both rounds: the focus was on the window in the first and on Stop in the second,
    // and Stop has just been hidden.
    EXPECT_EQ(QApplication::focusWidget(), b->startButton());
    EXPECT_EQ(b->startButton()->text(), QStringLiteral("Start"));
    EXPECT_EQ(b->stopButton()->text(), QStringLiteral("Stop"));
  }
}

// Start takes Stop's place as a batch ends. A click on it within half a
// second starts nothing (it was meant for Stop), nor does a press made on
// Stop and let go after the end; a click later starts a new batch.
TEST_F(ExportBatchTest, AClickMeantForStopNeverStartsAnotherBatch) {
  ManualClock clock;
  auto gate = std::make_shared<Gate>();
  // Raised on a worker and read by the test, hence atomic. It is shared so that the service keeps
  // it alive by itself.
  auto runs = std::make_shared<std::atomic<int>>(0);
  BatchServices services;
  services.countFiles = [](const core::BatchRequest&) -> int64_t { return 1; };
  services.runBatch = [gate, runs](const core::BatchRequest&,
                                   const std::function<void(const core::BatchProgress&)>&,
                                   const std::function<bool()>&) {
    ++*runs;
    gate->wait();
    core::BatchSummary summary;
    summary.totalFiles = 1;
    summary.results.resize(1);
    return summary;
  };
  delegate_->registerBatchWindow([this, services]() -> QWidget* {
    return new BatchWindow(fixture_.settings(), services);
  });
  BatchWindow* b = showBatch(*delegate_);
  b->job().setOutputFolder(path(folder_.path().toStdString()));
  b->job().setInputFolder(path(folder_.path().toStdString()));
  ASSERT_TRUE(runEventsUntil([&] { return b->actionButton()->isEnabled(); }));

  struct Late {
    const char* what;
    bool pressDuringTheRun;
    std::chrono::milliseconds after;
    bool starts;
  };
  // The same limits as for Export…: 499 ms is still too early, 500 ms is late enough.
  const Late lates[] = {
      {"pressed on Stop, let go on Start", true, std::chrono::milliseconds(0), false},
      {"clicked at once", false, std::chrono::milliseconds(0), false},
      {"clicked just within the half second", false, std::chrono::milliseconds(499), false},
      {"clicked after the half second", false, std::chrono::milliseconds(500), true},
  };
  for (const Late& late : lates) {
    SCOPED_TRACE(late.what);
    if (!b->job().isRunning()) {
      gate->close();
      // Puts the last end more than half a second back, or this click would be taken for one meant
      // for Stop.
      clock.advance(std::chrono::seconds(1));
      QTest::mouseClick(b->actionButton(), Qt::LeftButton);
      ASSERT_TRUE(runEventsUntil([&] { return gate->waiting() == 1; }));
    }
    EXPECT_EQ(b->actionButton()->text(), QStringLiteral("Stop"));
    // Taken while the run is held, so this run is already counted and the difference at the end
    // shows only new ones.
    const int before = *runs;
    if (late.pressDuringTheRun) QTest::mousePress(b->actionButton(), Qt::LeftButton);
    gate->open();
    ASSERT_TRUE(runEventsUntil([&] { return !b->job().isRunning(); }));
    EXPECT_EQ(b->actionButton()->text(), QStringLiteral("Start"));
    clock.advance(late.after);
    // actionButton() answered Stop at the press and answers Start here, so the release goes to a
    // button that was not pressed.
    if (late.pressDuringTheRun)
      QTest::mouseRelease(b->actionButton(), Qt::LeftButton);
    else
      QTest::mouseClick(b->actionButton(), Qt::LeftButton);
    // The gate is open: a batch that starts ends at once.
    EXPECT_TRUE(runEventsUntil([&] { return !b->job().isRunning(); }));
    EXPECT_EQ(*runs, before + (late.starts ? 1 : 0));
  }
}

// Escape closes the batch window while no batch runs; a running batch keeps
// running and keeps its window.
TEST_F(ExportBatchTest, EscapeClosesAnIdleBatchWindowOnly) {
  ASSERT_TRUE(testing::xdotoolInstalled());
  auto gate = std::make_shared<Gate>();
  BatchServices services;
  services.countFiles = [](const core::BatchRequest&) -> int64_t { return 1; };
  services.runBatch = [gate](const core::BatchRequest&,
                             const std::function<void(const core::BatchProgress&)>&,
                             const std::function<bool()>&) {
    gate->wait();
    core::BatchSummary summary;
    summary.totalFiles = 1;
    return summary;
  };
  delegate_->registerBatchWindow([this, services]() -> QWidget* {
    return new BatchWindow(fixture_.settings(), services);
  });
  BatchWindow* b = showBatch(*delegate_);
  ASSERT_TRUE(b);
  // From a picker (closed) and from a button.
  for (QWidget* from : QList<QWidget*>{b->formatPicker(), b->chooseInputButton()}) {
    // The first Escape hid the window. Showing it brings back the same one, so the control
    // pointers in the list stay good.
    if (!b->isVisible()) b = showBatch(*delegate_);
    from->setFocus(Qt::OtherFocusReason);
    typeKeys(b, QStringLiteral("Escape"));
    EXPECT_TRUE(runEventsUntil([&] { return !b->isVisible(); }));
  }

  b = showBatch(*delegate_);
  b->job().setOutputFolder(path(folder_.path().toStdString()));
  b->job().setInputFolder(path(folder_.path().toStdString()));
  ASSERT_TRUE(runEventsUntil([&] { return b->actionButton()->isEnabled(); }));
  QTest::mouseClick(b->actionButton(), Qt::LeftButton);
  // Escape has to meet a running batch, so the test waits until the run stands at the gate.
  ASSERT_TRUE(runEventsUntil([&] { return gate->waiting() == 1; }));
  typeKeys(b, QStringLiteral("Escape"));
  // Nothing is supposed to happen, so there is no change to wait for. Without the synchronizing,
  // the checks could pass before the key has arrived.
  syncWithDisplay(b);
  EXPECT_TRUE(b->isVisible());
  EXPECT_TRUE(b->job().isRunning());
  gate->open();
  ASSERT_TRUE(runEventsUntil([&] { return !b->job().isRunning(); }));
  // The same key now closes the window, which shows that it was the run that kept it open.
  typeKeys(b, QStringLiteral("Escape"));
  EXPECT_TRUE(runEventsUntil([&] { return !b->isVisible(); }));
}

TEST_F(ExportBatchTest, ASummaryWithAnErrorShowsOnlyTheErrorInRed) {
  BatchServices services;
  services.countFiles = [](const core::BatchRequest&) -> int64_t { return 1; };
  services.runBatch = [](const core::BatchRequest&,
                         const std::function<void(const core::BatchProgress&)>&,
                         const std::function<bool()>&) {
    core::BatchSummary summary;
    // One result without an error would normally read "1 done"; the summary's error has to replace
    // the counts as well.
    summary.results.resize(1);
    summary.error = "The report could not be saved: disk full";
    return summary;
  };
  // A window of the test's own on the stack: the delegate does not know it, and it is gone before
  // the cleanup looks for batch windows.
  BatchWindow b(fixture_.settings(), services);
  b.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&b, testing::windowWaitMs));
  EXPECT_EQ(b.countLabel()->isVisible(), false);
  // The folders need not exist, as the counting and the running are answered by the lambdas above.
  b.job().setOutputFolder(path("/out"));
  b.job().setInputFolder(path("/in"));
  ASSERT_TRUE(runEventsUntil([&] { return b.countLabel()->isVisible(); }));
  // One file takes the singular.
  EXPECT_EQ(b.countLabel()->text(), QStringLiteral("1 model found"));
  b.job().start();
  ASSERT_TRUE(runEventsUntil([&] { return !b.job().isRunning(); }));
  EXPECT_EQ(b.summaryTexts(), QStringList{"The report could not be saved: disk full"});
  const QLabel* error = b.summaryArea()->findChild<QLabel*>();
  EXPECT_EQ(error->palette().color(QPalette::WindowText).red(), 0xD9);
  saveShot(&b, "batch-window-error.png");
}

// The columns a label's text is drawn in: the first and the last column of
// its picture with a pixel unlike the background (the top left corner).
std::pair<int, int> inkColumns(QWidget* label) {
  const QImage image = label->grab().toImage();
  // Assumes that no text reaches the top left corner.
  const QRgb background = image.pixel(0, 0);
  // The start values are the wrong way round on purpose: a picture without ink gives {width, -1},
  // so first is greater than last.
  int first = image.width(), last = -1;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      // Compares grey values and leaves out differences below 40, so faint smoothing at the edges
      // of letters is not taken for ink.
      if (std::abs(qGray(p) - qGray(background)) < 40) continue;
      first = std::min(first, x);
      last = std::max(last, x);
    }
  return {first, last};
}

// Failure lines with hostile names (a line break, a direction override)
// and names in Arabic and Hebrew letters: each stays one line in the
// sentence's own direction, starting at the left as the sentence does.
TEST_F(ExportBatchTest, FailedNamesOfAnyScriptStayOneLineInTheSentencesDirection) {
  // In order: a line break, a right-to-left override that would turn the rest of the line around,
  // a plain name for comparison, an Arabic name, and a Hebrew name with a digit.
  const std::string names[] = {"two\nlines.stl", "\u202Elts.evil.stl", "plain.stl",
                               "\u0645\u0644\u0641.stl", "\u05E7\u05D5\u05D1\u05E5 2.stl"};
  const std::string sentence = "The file contains no triangles.";
  BatchServices services;
  services.countFiles = [](const core::BatchRequest&) -> int64_t { return 5; };
  // The lambda refers to the names and the sentence on the test's stack. That holds because the
  // test waits for the run to end before it goes on.
  services.runBatch = [&](const core::BatchRequest&,
                          const std::function<void(const core::BatchProgress&)>&,
                          const std::function<bool()>&) {
    core::BatchSummary summary;
    summary.totalFiles = 5;
    for (const std::string& name : names) {
      core::BatchItemResult r;
      r.relativePath = name;
      r.error = sentence;
      summary.results.push_back(r);
    }
    return summary;
  };
  BatchWindow b(fixture_.settings(), services);
  b.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&b, testing::windowWaitMs));
  b.job().setOutputFolder(path("/out"));
  b.job().setInputFolder(path("/in"));
  ASSERT_TRUE(runEventsUntil([&] { return b.countLabel()->isVisible(); }));
  b.job().start();
  ASSERT_TRUE(runEventsUntil([&] { return !b.job().isRunning(); }));
  ASSERT_TRUE(syncWithDisplay(&b));
  QList<QLabel*> lines;
  // Picks the failure lines by object name, since the summary area has other labels too. They are
  // expected in the order of the results, so lines[i] belongs to names[i].
  for (QLabel* label : b.summaryArea()->findChildren<QLabel*>())
    if (label->objectName() == QStringLiteral("failure")) lines << label;
  ASSERT_EQ(lines.size(), 5);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(names[i]);
    QLabel* line = lines[i];
    const QString text = line->text();
    // The name is isolated, its line break visible; the sentence follows it.
    EXPECT_EQ(text, QString::fromStdString(mesh::shownName(names[i]) + ": " + sentence));
    EXPECT_FALSE(text.contains(QChar('\n')));
    // U+2068 opens the isolate around the name, so its letters cannot decide the direction of the
    // whole line.
    EXPECT_TRUE(text.startsWith(QChar(0x2068)));
    EXPECT_TRUE(text.endsWith(QString::fromStdString(": " + sentence)));
    // Set on the label itself: a line beginning with an Arabic or Hebrew name must not be laid out
    // from the right.
    EXPECT_EQ(line->layoutDirection(), Qt::LeftToRight);
    // One line, wholly visible in its row.
    EXPECT_LT(line->height(), 2 * line->fontMetrics().lineSpacing());
    EXPECT_GE(line->width(), line->fontMetrics().horizontalAdvance(text));
    // Drawn from the left edge, as a left-to-right sentence is, not from
    // the right: the line is wider than its text.
    const auto [first, last] = inkColumns(line);
    // Needs at least 40 pixels to spare. In a label just as wide as its text, drawing from the
    // left and from the right would look the same and the next two checks would prove nothing.
    ASSERT_LT(line->fontMetrics().horizontalAdvance(text) + 40, line->width());
    EXPECT_LE(first, 3);
    // Ink beyond the text's own width would mean that the line was pushed to the right; 4 pixels
    // are allowed for letters that reach past their advance.
    EXPECT_LT(last, line->fontMetrics().horizontalAdvance(text) + 4);
  }
  saveShot(&b, "batch-window-hostile-names.png");
}

// Items that converted with a warning are listed under the counts, each
// with its whole sentence visible once scrolled to; a clean item and a
// failed one are not in that list.
TEST_F(ExportBatchTest, ItemsThatConvertedWithAWarningAreListed) {
  // The sentences contain numbers written in the locale's way, so the locale is fixed for the
  // length of the test.
  const testing::ScopedLocale english("en_US");
  std::vector<core::BatchItemResult> warned;
  // Loads each fixture with the real loader, so the warnings are the ones a batch would meet and
  // not made up here.
  for (const test::WarningFixture& f : test::warningFixtures()) {
    const auto loaded = mesh::MeshLoader::load(mesh::MeshSource::bytes(
        mesh::makeByteBlock(std::vector<uint8_t>(f.bytes.begin(), f.bytes.end())), f.fileName));
    core::BatchItemResult r;
    r.relativePath = "models/" + f.fileName;
    r.warnings = loaded->warnings;
    // The sentences depend on the format as well as on the warnings, so the result has to carry
    // both.
    r.sourceFormat = loaded->format;
    warned.push_back(r);
  }
  BatchServices services;
  services.countFiles = [](const core::BatchRequest&) -> int64_t { return 7; };
  services.runBatch = [&](const core::BatchRequest&,
                          const std::function<void(const core::BatchProgress&)>&,
                          const std::function<bool()>&) {
    core::BatchSummary summary;
    summary.totalFiles = 7;
    summary.results = warned;
    core::BatchItemResult clean;
    clean.relativePath = "clean.stl";
    summary.results.push_back(clean);
    // A copy of a warned item, so it has warnings and an error. The error decides: it belongs to
    // the failures and not to the warned list.
    core::BatchItemResult failed = warned.front();
    failed.relativePath = "failed.stl";
    failed.error = "The file contains no triangles.";
    summary.results.push_back(failed);
    return summary;
  };
  BatchWindow b(fixture_.settings(), services);
  b.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&b, testing::windowWaitMs));
  b.job().setOutputFolder(path("/out"));
  b.job().setInputFolder(path("/in"));
  ASSERT_TRUE(runEventsUntil([&] { return b.countLabel()->isVisible(); }));
  b.job().start();
  ASSERT_TRUE(runEventsUntil([&] { return !b.job().isRunning(); }));
  ASSERT_TRUE(syncWithDisplay(&b));

  QList<QLabel*> lines;
  for (QLabel* label : b.summaryArea()->findChildren<QLabel*>())
    if (label->objectName() == QStringLiteral("warned")) lines << label;
  // One line for each warned result; the clean and the failed item would make it two more.
  ASSERT_EQ(lines.size(), int(warned.size()));
  auto* list = b.summaryArea()->findChild<QScrollArea*>(QStringLiteral("warnedList"));
  ASSERT_NE(list, nullptr);
  // The default locale, with which the expected numbers are written below.
  const QLocale locale;
  for (size_t i = 0; i < warned.size(); ++i) {
    SCOPED_TRACE(warned[i].relativePath);
    QLabel* line = lines[int(i)];
    std::string sentences;
    for (const std::string& t : mesh::loadWarningTexts(
             warned[i].warnings, *warned[i].sourceFormat,
             [&](int64_t n) { return locale.toString(qlonglong(n)).toStdString(); }))
      sentences += (sentences.empty() ? "" : "; ") + t;
    EXPECT_EQ(line->text(),
              QString::fromStdString(mesh::shownName(warned[i].relativePath) + ": " + sentences));
    // The list can be longer than its area, so each line is scrolled into view before its
    // visibility is checked.
    list->ensureWidgetVisible(line, 0, 0);
    QApplication::processEvents();
    // The viewport's place in window coordinates: a line must lie inside the visible part of the
    // list and not just inside the window.
    const QRect viewport(list->viewport()->mapTo(&b, QPoint(0, 0)), list->viewport()->size());
    EXPECT_TRUE(test::showsWholeText(*line, viewport));
  }
  for (QLabel* line : lines) {
    EXPECT_FALSE(line->text().contains(QStringLiteral("clean.stl")));
    EXPECT_FALSE(line->text().contains(QStringLiteral("failed.stl")));
  }
  // The failed item keeps its own line in the failure list.
  EXPECT_TRUE(b.summaryTexts().contains(
      QString::fromStdString(mesh::shownName("failed.stl") + ": The file contains no triangles.")));
  saveShot(&b, "batch-window-warnings.png");
}

// --- keys through the X server -----------------------------------------------

TEST_F(ExportBatchTest, TheWholeBatchFormShowsOnASmallScreenAndASummaryMovesNothing) {
  BatchWindow* b = showBatch(*delegate_);
  ASSERT_TRUE(b);
  // A 1366 × 768 screen keeps about 720 points for a window below a panel
  // and its title bar.
  EXPECT_LE(b->height(), 720);
  // The tallest state of the form: with reduction on, the row for the triangle limit is shown too.
  b->job().setSimplify(true);  // every row of the form shown
  ASSERT_TRUE(syncWithDisplay(b));
  auto* area = b->findChild<QScrollArea*>();
  ASSERT_TRUE(area);
  // A scroll bar whose maximum is 0 has nowhere to go, so the content fits the area.
  EXPECT_EQ(area->verticalScrollBar()->maximum(), 0) << "the whole form shows without scrolling";

  // A finished run with a failure list and a warning: the rows stay where
  // they were.
  const QString models = threeModels(folder_);
  dialogs_.folderAnswer = models;
  QTest::mouseClick(b->chooseInputButton(), Qt::LeftButton);
  ASSERT_TRUE(runEventsUntil([&] { return b->actionButton()->isEnabled(); }));
  ASSERT_TRUE(syncWithDisplay(b));  // the count's row is laid out
  // Measured after the count's row is in place, since that row may move the others. The picker
  // serves as the mark for the rows of the form.
  const QPoint overwriteAt = b->overwritePicker()->mapTo(b, QPoint(0, 0));
  QTest::mouseClick(b->actionButton(), Qt::LeftButton);
  ASSERT_TRUE(runEventsUntil([&] { return b->job().summary().has_value(); }));
  ASSERT_TRUE(syncWithDisplay(b));
  // The summary has to find its room without pushing the form.
  EXPECT_EQ(b->overwritePicker()->mapTo(b, QPoint(0, 0)), overwriteAt);
  saveShot(b, "batch-window-small-screen.png");
  // Changes of the form leave the summary's widgets as they are.
  QWidget* counts = b->showInFolderButton();
  for (QCheckBox* box : {b->placeOnBedBox(), b->transparentBox()})
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
  EXPECT_TRUE(b->job().placeOnBed());
  EXPECT_TRUE(b->job().transparent());
  // The same pointer means that the summary was not built anew; a rebuilt one would have another
  // button.
  EXPECT_EQ(b->showInFolderButton(), counts);
  ASSERT_TRUE(syncWithDisplay(b));
  EXPECT_EQ(b->overwritePicker()->mapTo(b, QPoint(0, 0)), overwriteAt);

  // At its least height, the one a 1080-pixel-high screen at scale 2
  // holds, Start and the summary stay in the window under the form, which
  // scrolls to its last row.
  b->resize(b->minimumSize());
  ASSERT_TRUE(syncWithDisplay(b));
  EXPECT_LE(b->height(), 480);
  // The button's rectangle in window coordinates, so that contains() compares like with like.
  const QRect start(b->startButton()->mapTo(b, QPoint(0, 0)), b->startButton()->size());
  EXPECT_TRUE(b->rect().contains(start)) << start.y() << " of " << b->height();
  EXPECT_TRUE(b->summaryArea()->isVisible());
  EXPECT_TRUE(b->rect().contains(QRect(b->summaryArea()->mapTo(b, QPoint(0, 0)), b->summaryArea()->size())));
  // At this height the form no longer fits, so the picker may be reached by scrolling, but then it
  // has to show completely.
  area->ensureWidgetVisible(b->overwritePicker());
  ASSERT_TRUE(syncWithDisplay(b));
  EXPECT_TRUE(area->viewport()->rect().contains(
      QRect(b->overwritePicker()->mapTo(area->viewport(), QPoint(0, 0)), b->overwritePicker()->size())));
  saveShot(b, "batch-window-least-height.png");
}

TEST_F(ExportBatchTest, TheWheelScrollsTheBatchFormAndChangesNoValue) {
  ASSERT_TRUE(testing::xdotoolInstalled());
  BatchWindow* b = showBatch(*delegate_);
  ASSERT_TRUE(b);
  b->job().setSimplify(true);  // the triangle limit's picker shows too
  // Short enough that the form must scroll.
  b->setMinimumSize(0, 0);
  // The minimum size was lifted just before, or the window would not go down to 330 and the form
  // might not scroll at all.
  b->resize(b->width(), 330);
  b->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(b, testing::windowWaitMs));
  auto* area = b->findChild<QScrollArea*>();
  ASSERT_TRUE(area);
  ASSERT_TRUE(runEventsUntil([&] { return area->verticalScrollBar()->maximum() > 0; }));
  // Puts the focus on a button outside the form, so none of the controls tested below starts with
  // it.
  b->actionButton()->setFocus();

  QSettings& store = fixture_.settings().store();
  const auto stored = [&] {
    // Writes and rereads the store, so the comparison sees what is really saved. Geometry keys are
    // left out, as resizing the window may change them.
    store.sync();
    QVariantMap values;
    for (const QString& key : store.allKeys())
      if (!key.startsWith(QLatin1String("geometry/"))) values[key] = store.value(key);
    return values;
  };
  const QVariantMap storedBefore = stored();
  // The values that the six controls below can change, read from the model. They are compared
  // after each turn of the wheel.
  const auto values = [&] {
    const BatchJobModel& j = b->job();
    return QVariantList{static_cast<int>(j.format()), j.percent(), j.maxTriangles(), j.thumbnailSize(),
                        static_cast<int>(j.sourceUnit()), static_cast<int>(j.overwrite())};
  };
  const QVariantList before = values();

  const std::vector<std::pair<const char*, QWidget*>> controls = {
      {"Format", b->formatPicker()},         {"Scale", b->percentField()},
      {"Max triangles", b->maxTrianglesPicker()}, {"Size", b->sizePicker()},
      {"Source unit", b->sourceUnitPicker()}, {"If a file exists", b->overwritePicker()},
  };
  for (const auto& [name, control] : controls) {
    SCOPED_TRACE(name);
    // The control must be on the screen for the pointer to be put over it.
    area->ensureWidgetVisible(control);
    QCoreApplication::processEvents();
    QScrollBar* bar = area->verticalScrollBar();
    const int start = bar->value();
    const QPoint centre = control->mapToGlobal(control->rect().center());
    // Moves the real pointer, because the X server sends the wheel to whatever lies under it.
    xdotool({"mousemove", "--sync", QString::number(centre.x()), QString::number(centre.y())});
    // Towards the end the form can still move to.
    const QString button = start < bar->maximum() ? QStringLiteral("5") : QStringLiteral("4");
    // In X11 the wheel arrives as buttons: 4 turns up and 5 turns down. A form already at its end
    // is scrolled up, or its position could not change.
    xdotool({"click", button});
    EXPECT_TRUE(runEventsUntil([&] { return bar->value() != start; })) << "the form scrolls";
    // The wheel passing over a control must not give it the focus either, or a second turn would
    // change it.
    EXPECT_FALSE(control->hasFocus());
    EXPECT_EQ(values(), before);
  }
  EXPECT_EQ(stored(), storedBefore);
  saveShot(b, "batch-window-wheel.png");

  // Focus from code is not the user's choice: the form still scrolls.
  b->formatPicker()->setFocus();
  area->ensureWidgetVisible(b->formatPicker());
  ASSERT_TRUE(syncWithDisplay(b));
  const int index = b->formatPicker()->currentIndex();
  // Turns up unless the picker stands on its first entry, so there is an entry to move to in that
  // direction and an unchanged index means something.
  testing::turnWheelOver(b->formatPicker(), index != 0);
  EXPECT_EQ(b->formatPicker()->currentIndex(), index);
  // A picker the user clicked takes the wheel.
  area->ensureWidgetVisible(b->formatPicker());
  // A real click is the user's own choice of this control, and from then on the wheel belongs to
  // it.
  ASSERT_TRUE(testing::clickInto(b->formatPicker()));
  testing::turnWheelOver(b->formatPicker(), index != 0);
  EXPECT_TRUE(runEventsUntil([&] { return b->formatPicker()->currentIndex() != index; }));
  // A change made by the wheel is stored like one made from the list.
  EXPECT_EQ(testing::storedValues(store).value(QLatin1String("batch.format")).toString(),
            QString::fromStdString(std::string(core::rawValue(b->job().format()))));
}

// The export sheet opens on Export…; the wheel over its pickers, fields and
// slider changes nothing (nor the stored format) until the user clicks or
// Tabs into the control, and then it does (a field ignores the wheel).
TEST_F(ExportBatchTest, TheWheelChangesNothingInTheSheetUntilTheUserChoosesAControl) {
  ASSERT_TRUE(testing::xdotoolInstalled());
  openCube();
  ExportSheet* s = openSheet();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(s, testing::windowWaitMs));
  ASSERT_TRUE(testing::focusWindow(s));
  EXPECT_EQ(QApplication::focusWidget(), s->exportButton());
  // "To a size" shows the axis picker and the size field, and the reduction box shows the slider,
  // so all four controls are there to be tested.
  QTest::mouseClick(s->fitButton(), Qt::LeftButton);
  QTest::mouseClick(s->simplifyBox(), Qt::LeftButton, {}, QPoint(6, s->simplifyBox()->height() / 2));
  ASSERT_TRUE(syncWithDisplay(s));
  ASSERT_TRUE(s->axisPicker()->isVisible() && s->keepSlider()->isVisible());
  saveShot(s, "export-sheet-wheel.png");

  QSettings& store = fixture_.settings().store();
  // The stored settings are part of the comparison, so a format that was saved without changing
  // the form would show as well.
  const auto values = [&] {
    const ExportModel& m = s->model();
    return QVariantList{static_cast<int>(m.format()), static_cast<int>(m.fitAxis()), m.fitValue(),
                        m.keepPercent(), testing::storedValues(store)};
  };
  struct Control {
    const char* name;
    QWidget* widget;
    // How the user gets into the control, by Tab or by a click; both ways have to count as a
    // choice.
    bool byTab;
    bool takesWheel;
  };
  const Control controls[] = {
      {"Format", s->formatPicker(), true, true},
      {"Axis", s->axisPicker(), false, true},
      {"Size", s->sizeField(), false, false},
      {"Keep", s->keepSlider(), true, true},
  };
  // The way a chosen control would change.
  const auto upward = [](QWidget* control) {
    // A picker on its first entry can only move down; the other controls are turned up.
    auto* picker = qobject_cast<QComboBox*>(control);
    return !picker || picker->currentIndex() > 0;
  };
  const QVariantList before = values();
  // The first round, with no control chosen yet. It has to be complete before the second, which
  // gives the controls the focus one after another.
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    testing::turnWheelOver(c.widget, upward(c.widget));
    EXPECT_EQ(values(), before);
    EXPECT_FALSE(c.widget->hasFocus());
  }
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.byTab ? testing::tabInto(c.widget) : testing::clickInto(c.widget));
    // Taken again after the control has been chosen: the click or the Tab could change a value by
    // itself, and only the wheel is to be measured.
    const QVariantList chosen = values();
    testing::turnWheelOver(c.widget, upward(c.widget));
    if (c.takesWheel)
      EXPECT_NE(values(), chosen);
    else
      EXPECT_EQ(values(), chosen);
  }
  EXPECT_EQ(testing::storedValues(store).value(QLatin1String(ExportModel::formatKey)).toString(),
            QString::fromStdString(std::string(core::rawValue(s->model().format()))));
}

TEST_F(ExportBatchTest, RealKeysOpenTheSheetExportAndOpenTheBatchWindow) {
  ASSERT_TRUE(testing::xdotoolInstalled());
  openCube();
  // The menu's shortcut, typed as real keys; the sheet must come without the action being
  // triggered from code.
  typeKeys(window(), QStringLiteral("ctrl+shift+e"));
  ASSERT_TRUE(runEventsUntil([&] { return sheet() && sheet()->isVisible(); }));
  ExportSheet* s = sheet();
  // Return is typed next, and it goes to the active window, so the sheet has to be that window
  // first.
  ASSERT_TRUE(QTest::qWaitForWindowActive(s, testing::windowWaitMs));
  const QString target = folder_.file(QStringLiteral("keys.stl"));
  dialogs_.saveAnswer = SaveFileChoice{target, false};
  typeKeys(s, QStringLiteral("Return"));
  // The file alone is not enough: the sheet must also have heard of the end, or Escape would
  // cancel instead of closing it.
  ASSERT_TRUE(runEventsUntil([&] { return QFile::exists(target) && s->resultLabel()->isVisible(); }));

  typeKeys(s, QStringLiteral("Escape"));
  ASSERT_TRUE(runEventsUntil([&] { return !sheet(); }));
  typeKeys(window(), QStringLiteral("ctrl+shift+b"));
  ASSERT_TRUE(runEventsUntil([&] { return batchWindow() && batchWindow()->isVisible(); }));
}

TEST_F(ExportBatchTest, TheWelcomeWindowClosesWhenADropOpensATab) {
  openCube();
  delegate_->showWelcome();
  auto* welcome = qobject_cast<WelcomeWindow*>(delegate_->welcomeWindow());
  ASSERT_TRUE(welcome);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(welcome, testing::windowWaitMs));
  const QString second = folder_.file(QStringLiteral("second.stl"));
  ASSERT_TRUE(QFile::copy(QString::fromUtf8(cubeStl), second));
  QMimeData data;
  // The events below carry a pointer to this data and not a copy, so it has to live until both are
  // handled.
  data.setUrls({QUrl::fromLocalFile(second)});
  WelcomeDropZone* zone = welcome->dropZone();
  const QPoint at = zone->rect().center();
  // A drop follows an enter, as in a real drag; both are sent straight to the zone without the
  // window system.
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(zone, &enter);
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(zone, &drop);
  // The first window holds the cube already, so two documents there mean that the dropped model
  // joined it.
  ASSERT_TRUE(runEventsUntil([&] { return window()->documents().size() == 2u; }));
  EXPECT_EQ(delegate_->documents().windows().size(), 1) << "the model opened as a tab";
  EXPECT_FALSE(welcome->isVisible());
}

// --- the whole walk ----------------------------------------------------------

TEST_F(ExportBatchTest, FromTheWelcomeWindowToABatch) {
  // The welcome window: Batch Convert… follows the menu command.
  delegate_->showWelcome();
  auto* welcome = qobject_cast<WelcomeWindow*>(delegate_->welcomeWindow());
  ASSERT_TRUE(welcome);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(welcome, testing::windowWaitMs));
  EXPECT_TRUE(welcome->batchButton()->isEnabled());

  // Open the cube from it.
  const QString cube = folder_.file(QStringLiteral("cube.stl"));
  ASSERT_TRUE(QFile::copy(QString::fromUtf8(cubeStl), cube));
  // The dialog answers with this file as soon as the button asks.
  dialogs_.openAnswer = {cube};
  QTest::mouseClick(welcome->openButton(), Qt::LeftButton);
  ASSERT_TRUE(runEventsUntil([&] { return window() && window()->isVisible(); }));
  EXPECT_FALSE(welcome->isVisible());
  ModelDocument* document = window()->currentDocument();
  ViewerModel& model = document->model();
  window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window(), testing::windowWaitMs));
  ASSERT_TRUE(runEventsUntil([&] { return model.isReady(); }));
  ViewerView* view = window()->viewOf(document);
  // A loaded model is not enough for the clicks further down: the viewport has to have drawn its
  // scene.
  ASSERT_TRUE(runEventsUntil([&] { return view->viewport() && view->viewport()->view()->isSceneShown(); }));

  // Inspector values.
  InspectorView* inspector = view->inspector();
  ASSERT_TRUE(inspector && inspector->isVisible());
  EXPECT_EQ(inspector->rowText(InspectorView::Row::width), QStringLiteral("20.00 mm"));
  EXPECT_EQ(inspector->rowText(InspectorView::Row::triangles), QStringLiteral("12"));

  // Measure: two clicks on the top face, 10 mm apart.
  action(Command::measure)->trigger();
  // Clicks on the model can be turned into points only when the picker is there, and it may come
  // after the tool is switched on.
  ASSERT_TRUE(runEventsUntil([&] { return model.picker() != nullptr; }));
  EXPECT_TRUE(view->measureBar()->isVisible());
  const mesh::Bounds bounds = model.loaded()->stats.bounds;
  // Turns a point of the top face into a place in the viewport. The model is shown moved by its
  // offset, so the offset is added to the file's coordinates before projecting. The result is
  // empty when the point cannot be projected.
  const auto topPoint = [&](float dx) {
    return model.controller()->project({(bounds.min.x + bounds.max.x) / 2 + dx + model.offset().x,
                                        (bounds.min.y + bounds.max.y) / 2 + model.offset().y,
                                        bounds.max.z + model.offset().z});
  };
  // 5 mm to either side of the middle makes the two points 10 mm apart, well inside the 20 mm
  // face.
  const auto a = topPoint(-5), c = topPoint(5);
  ASSERT_TRUE(a && c);
  QWidget* viewport = view->viewport()->view();
  QTest::mouseClick(viewport, Qt::LeftButton, {}, a->toPoint());
  // The first point has to be taken before the second click, as a measurement needs the two of
  // them in turn.
  ASSERT_TRUE(runEventsUntil([&] { return model.measurePoints().size() == 1; }));
  QTest::mouseClick(viewport, Qt::LeftButton, {}, c->toPoint());
  ASSERT_TRUE(runEventsUntil([&] { return model.measurement().has_value(); }));
  // The clicks land on whole pixels, which shifts the points a little; 0.2 mm allows for that.
  EXPECT_NEAR(model.measurement()->distance, 10, 0.2);
  EXPECT_TRUE(view->measureBar()->distanceText().contains(QStringLiteral("mm")));

  // Section through the middle.
  action(Command::section)->trigger();
  ASSERT_TRUE(runEventsUntil([&] { return model.sectionResult().has_value(); }));
  EXPECT_TRUE(view->sectionBar()->isVisible());
  // A cut through the middle of the cube is a 20 × 20 mm square, so 400 mm².
  EXPECT_NEAR(model.sectionResult()->area, 400, 0.5);
  // The same command switches the tool off again.
  action(Command::section)->trigger();
  EXPECT_EQ(model.tool(), ViewerTool::none);

  // Copy the report.
  action(Command::copyReport)->trigger();
  EXPECT_EQ(platform_.clipboard.sets, 1);
  EXPECT_TRUE(platform_.clipboard.text.contains(QStringLiteral("cube.stl")));

  // Save an image.
  const QString png = folder_.file(QStringLiteral("cube.png"));
  dialogs_.saveAnswer = SaveFileChoice{png, false};
  action(Command::saveImage)->trigger();
  // The picture is written after the command returns, and a missing file reads as width 0.
  ASSERT_TRUE(runEventsUntil([&] { return QImage(png).width() == 2048; }));

  // Export at 200 %.
  ExportSheet* s = openSheet();
  typeInto(s->percentField(), QStringLiteral("200"));
  const QString big = folder_.file(QStringLiteral("cube-200.stl"));
  dialogs_.saveAnswer = SaveFileChoice{big, false};
  QTest::mouseClick(s->exportButton(), Qt::LeftButton);
  ASSERT_TRUE(runEventsUntil([&] { return s->resultLabel()->isVisible(); }));
  EXPECT_EQ(s->resultLabel()->text(), QStringLiteral("Saved \u2068cube-200.stl\u2069 (12 triangles)"));
  // Twice 20 mm, read back from the file that was written.
  EXPECT_NEAR(mesh::MeshLoader::load(mesh::MeshSource::file(big.toStdString()))->stats.bounds.size().z,
              40, 1e-4);
  // The sheet is modal to the viewer window, so it is closed before the walk goes on.
  QTest::mouseClick(s->closeButton(), Qt::LeftButton);

  // A batch of three files with one corrupt.
  const QString models = threeModels(folder_);
  BatchWindow* b = showBatch(*delegate_);
  ASSERT_TRUE(b);
  dialogs_.folderAnswer = models;
  QTest::mouseClick(b->chooseInputButton(), Qt::LeftButton);
  // The button waits for the count, which the chosen folder has just set off.
  ASSERT_TRUE(runEventsUntil([&] { return b->actionButton()->isEnabled(); }));
  QTest::mouseClick(b->actionButton(), Qt::LeftButton);
  // The summary comes in when the run is over, so the texts and files checked below are final.
  ASSERT_TRUE(runEventsUntil([&] { return b->job().summary().has_value(); }));
  const QStringList texts = b->summaryTexts();
  EXPECT_TRUE(texts.contains("2 done")) << texts.join(" | ").toStdString();
  EXPECT_TRUE(texts.contains("1 failed"));
  EXPECT_TRUE(QFile::exists(models + "/Quenlo Output/summary.csv"));
}

}  // namespace
}  // namespace quenlo::app
