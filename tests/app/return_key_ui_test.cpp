// Return and the keypad's Enter, typed for real (xdotool) on a desktop with a
// window manager, press the button the keyboard is on, in every window: the
// export sheet idle, converting and done, the question box over it, the
// batch window idle without and with folders, running and finished,
// Settings, the welcome window and a viewer window's inspector. Each button
// is reached with Tab (or Shift+Tab, the shorter way round) as a keyboard
// user reaches it, and the key does that button's own deed and nothing
// else: no save dialog from Cancel or Done, no batch from Choose…, Stop
// stops. On a field, a picker, a slider or a check box the key still goes
// to the window's default button, and changes nothing where the window has
// none.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "app/app_delegate.h"
#include "app/auxiliary_windows.h"
#include "app/base/app_settings.h"
#include "app/convert/batch_window.h"
#include "app/convert/export_sheet.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/platform_services.h"
#include "app/viewer/document_controller.h"
#include "app/viewer/inspector_view.h"
#include "app/viewer/model_document.h"
#include "app/viewer/viewer_model.h"
#include "app/viewer/viewer_view.h"
#include "app/viewer/viewer_window.h"
#include "app/widgets/number_field.h"
#include "app/windows/settings_window.h"
#include "app/windows/update_controller.h"
#include "app/windows/welcome_window.h"
#include "core/convert/model_converter.h"
#include "core/convert/output_format.h"
#include "mesh/read/mesh_source.h"
#include "tests/app/app_test_support.h"
#include "tests/app/delegate_windows.h"
#include "tests/app/display_sync.h"
#include "tests/app/fake_platform_services.h"
#include "tests/app/own_desktop.h"
#include "tests/app/viewer_test_support.h"
#include "tests/app/wheel_test_support.h"
#include "tests/render/widget_gl_application.h"

// LeakSanitizer finds this hook by its exact name at run time, hence the C linkage. Leaks whose
// stack passes through libdbus are left out of its report; leaks elsewhere still count.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quenlo::app {
namespace {

using std::filesystem::path;
using testing::focusWindow;
using testing::runEventsUntil;
using testing::syncWithDisplay;

// The desktop first: the application connects to its screen.
const auto* const desktop = ::testing::AddGlobalTestEnvironment(new testing::OwnDesktop(1920, 1080));
// gtest sets environments up in the order they were added, and these initialisers run from top to
// bottom, so this declaration has to stay below the desktop's. Teardown goes the other way, so the
// application ends before its desktop.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new render::testing::WidgetGlApplication("quenlo-return-key-test"));

const char* const cubeStl = QUENLO_SOURCE_DIR "/samples/calibration_cube.stl";

// What a key press may have done.
enum class Deed {
  // The order of the enumerators is also the order in a std::set<Deed>, and so the order in which
  // names() prints them.
  closesSheet,
  asksForFile,
  cancelsConversion,
  revealsFile,
  togglesOption,
  choosesModelsFolder,
  choosesOutputFolder,
  startsBatch,
  stopsBatch,
  revealsFolder,
  checksForUpdates,
  changesSetting,
  asksForModel,
  showsBatchWindow,
  opensModel,
  replacesFile,
  keepsFile,
  copiesReport,
};

// The switch has no default, so a compiler that checks enum switches can point out a deed added
// without a text here.
const char* name(Deed deed) {
  switch (deed) {
    case Deed::closesSheet: return "closes the sheet";
    case Deed::asksForFile: return "asks for a file to save";
    case Deed::cancelsConversion: return "cancels the conversion";
    case Deed::revealsFile: return "reveals the file";
    case Deed::togglesOption: return "toggles an option";
    case Deed::choosesModelsFolder: return "asks for the models folder";
    case Deed::choosesOutputFolder: return "asks for the output folder";
    case Deed::startsBatch: return "starts a batch";
    case Deed::stopsBatch: return "stops the batch";
    case Deed::revealsFolder: return "reveals the output folder";
    case Deed::checksForUpdates: return "checks for updates";
    case Deed::changesSetting: return "changes a setting";
    case Deed::asksForModel: return "asks for a model to open";
    case Deed::showsBatchWindow: return "shows the batch window";
    case Deed::opensModel: return "opens a model";
    case Deed::replacesFile: return "replaces the file";
    case Deed::keepsFile: return "keeps the file";
    case Deed::copiesReport: return "copies the print report";
  }
  // Reached only by a value that is none of the enumerators.
  return "?";
}

// Used in failure messages. The text starts as "{", one character long, so the first deed gets no
// comma and later ones do: closesSheet and asksForFile give "{closes the sheet, asks for a file to
// save}", and an empty set gives "{}".
std::string names(const std::set<Deed>& deeds) {
  std::string text = "{";
  for (Deed deed : deeds) text += std::string(text.size() > 1 ? ", " : "") + name(deed);
  return text + "}";
}

// A conversion or a batch held on a worker thread until released or
// cancelled; shared with the threads, which may outlive a window.
struct Hold {
  // True by default, so work passes straight through; only the converting and running scenes set
  // it to false before they start a worker.
  std::atomic<bool> release{true};
  // Tells the main thread that the worker has arrived in wait(), which is when the converting and
  // running scenes count as reached.
  std::atomic<bool> waiting{false};
  // Stays set after the wait has ended, so deeds() can still see a cancellation when the worker is
  // long gone. resetRecords() clears it.
  std::atomic<bool> cancelSeen{false};
  // Counted by the batch service only; a conversion leaves it alone.
  std::atomic<int> runs{0};

  // Runs on the worker thread and looks every 5 ms for a release or a cancellation, whichever
  // comes first. With release already true it returns without sleeping.
  void wait(const std::function<bool()>& isCancelled) {
    waiting = true;
    while (!release && !isCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Asked again after the loop, because the loop may have ended through release while a
    // cancellation was also there; that one is noted too.
    if (isCancelled()) cancelSeen = true;
    waiting = false;
  }
};

// Dialogs that note every request and choose nothing unless told.
class RecordingDialogs final : public FileDialogs {
 public:
  // The answer comes before the call returns, and an empty list stands for a dialog closed without
  // a choice.
  void openFiles(QWidget*, const OpenFilesRequest&, std::function<void(QStringList)> done) override {
    ++opens;
    done({});
  }
  // Answers at once with saveAnswer. While that is empty the request is counted but no file is
  // named; a scene fills it only to get its own conversion going.
  void saveFile(QWidget*, const SaveFileRequest&, std::function<void(std::optional<SaveFileChoice>)> done) override {
    ++saves;
    done(saveAnswer);
  }
  void chooseFolder(QWidget*, const FolderRequest& request, std::function<void(std::optional<QString>)> done) override {
    // Both Choose… buttons of the batch window end up in this one call, so the label on the accept
    // button is kept for deeds() to tell them apart.
    folderPrompts << request.acceptLabel;
    done(std::nullopt);
  }
  int opens = 0;
  int saves = 0;
  QStringList folderPrompts;
  std::optional<SaveFileChoice> saveAnswer;
};

// Opens no window whatever a check finds, so the keyboard stays where the test put it, and turns
// down any update offered.
struct SilentPrompter final : UpdatePrompter {
  void showUpToDate(const QString&) override {}
  bool offerUpdate(const QString&, const QString&) override { return false; }
  void showFailure(const QString&) override {}
};

// Where the keyboard starts: a window in one of its states.
enum class Scene {
  exportIdle,
  exportReducing,  // idle, with "Reduce triangles" on: the slider shows
  exportConverting,
  exportDone,
  question,  // the export's question whether to replace another model's library
  batchEmpty,
  batchReady,
  batchRunning,
  batchFinished,
  settings,
  welcome,
  viewer,
};

// Declared early because Press names it in a function type; the rows that call its methods come
// after the whole class.
class ReturnKeyTest;

// One row of the table: bring up the scene, walk to the control, press the key, compare the deeds.
struct Press {
  const char* what;
  Scene scene;
  // A function and not a pointer, since the widget exists only once enter() has brought the scene
  // up.
  std::function<QWidget*(ReturnKeyTest&)> control;
  std::set<Deed> deeds;  // what the key must do, all of it
};

// One instance serves the whole table for one key, whose xdotool name is the parameter. For each
// row enter() builds the scene and resetRecords() takes a baseline; tabTo() and press() then act
// as the user, and deeds() compares the present state with that baseline. The accessors are public
// because the table's lambdas are not members.
class ReturnKeyTest : public ::testing::TestWithParam<const char*> {
 public:
  ExportSheet* sheet() const { return sheet_; }
  BatchWindow* batch() const { return batch_; }
  SettingsWindow* settingsWindow() const { return settings_; }
  // The first open viewer window, or null when there is none, as in the welcome scene.
  ViewerWindow* viewer() const {
    const auto& windows = delegate_->documents().windows();
    return windows.isEmpty() ? nullptr : windows.first().data();
  }
  // Needs an open viewer window with a current document; the viewer scene provides both before the
  // row asks for the button.
  InspectorView* inspector() const { return viewer()->viewOf(viewer()->currentDocument())->inspector(); }
  WelcomeWindow* welcome() const { return qobject_cast<WelcomeWindow*>(delegate_->welcomeWindow()); }
  // The box is found among the application's top-level windows. Only a visible one counts, so a
  // box that is closed but not yet deleted reads as gone.
  QMessageBox* question() const {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
  }
  // Matches the button's whole text. Null, for no box or no such button, becomes a "no such
  // control" failure in tabTo().
  QAbstractButton* questionButton(const QString& text) const {
    QMessageBox* box = question();
    if (!box) return nullptr;
    for (QAbstractButton* button : box->buttons())
      if (button->text() == text) return button;
    return nullptr;
  }

 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::xdotoolInstalled());
    // File dialogs go to dialogs_, everything else to the fake platform; deeds() later reads what
    // both have recorded.
    scope_.emplace(PlatformServices{&dialogs_, &platform_.alerts, &platform_.clipboard, &platform_.desktop});
    delegate_ = std::make_unique<AppDelegate>(fixture_.settings(), fixture_.settings().store());
    registerAuxiliaryWindows(*delegate_);
    registerBatchWindow(*delegate_);
    QDir().mkpath(folder_.file(QStringLiteral("in")));
    UpdateController::Parts parts;
    // Nothing listens there: a check fails at once.
    parts.checker.feedUrl = QUrl(QStringLiteral("https://127.0.0.1:9/feed.json"));
    parts.checker.publicKey = QByteArray(32, '\x01');
    parts.checker.installedVersion = QStringLiteral("0.1.0");
    parts.store = &fixture_.settings().store();
    parts.prompter = std::make_unique<SilentPrompter>();
    updater_ = std::make_unique<UpdateController>(std::move(parts));
    // Finished checks are counted because one may start and fail between two looks of deeds(),
    // which would then never find isChecking() true. Checks that were not asked for by hand are
    // left out.
    QObject::connect(updater_.get(), &UpdateController::checkFinished, updater_.get(),
                     [this](const UpdateCheckResult&, bool manual) {
                       if (manual) ++checks_;
                     });
    // Asking for the id makes Qt create the native window without showing it, which gives press()
    // something to sync through.
    marker_.winId();
  }

  // The scene goes first, since leaveScene() still uses the updater and the delegate, and the
  // settings window it deletes was built with a pointer to the updater.
  void TearDown() override {
    leaveScene();
    testing::closeDelegateWindows(*delegate_);
    updater_.reset();
    delegate_.reset();
  }

  // Brings up `scene`; false when it did not come.
  bool enter(Scene scene) {
    // Each row starts from closed windows, whatever the row before it left behind, so a failed row
    // does not spill into the next.
    leaveScene();
    switch (scene) {
      case Scene::exportIdle:
      case Scene::exportReducing:
      case Scene::exportConverting:
      case Scene::exportDone:
      case Scene::question:
        return enterExport(scene);
      case Scene::batchEmpty:
      case Scene::batchReady:
      case Scene::batchRunning:
      case Scene::batchFinished:
        return enterBatch(scene);
      case Scene::settings:
        settings_ = new SettingsWindow(fixture_.settings(), updater_.get(), QUrl(QStringLiteral("https://quenlo.org/")));
        settings_->show();
        if (!QTest::qWaitForWindowExposed(settings_, testing::windowWaitMs)) return false;
        // Taken once the window is up, so that nothing done while it appeared is put down to the
        // key.
        resetRecords();
        return focusWindow(settings_);
      case Scene::welcome:
        return enterWelcome();
      case Scene::viewer:
        if (!openCube()) return false;
        resetRecords();
        return focusWindow(viewer());
    }
    return false;
  }

  // The user moves the keyboard to `control` with Tab, or with Shift+Tab
  // when that is the shorter way round.
  ::testing::AssertionResult tabTo(QWidget* control) {
    if (!control) return ::testing::AssertionFailure() << "no such control";
    QWidget* window = control->window();
    if (!focusWindow(window)) return ::testing::AssertionFailure() << "the window did not take the keyboard";
    // The focus chain also holds hidden and disabled widgets and ones that take no Tab; a real Tab
    // skips those, so they must not count as steps.
    const auto isStop = [window](QWidget* w) {
      return w->window() == window && w->isVisibleTo(window) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus);
    };
    // Counts the Tab stops from the focused widget to the control, going one way round. With stops
    // A, B, C and D, the keyboard on A and the control D, forward gives 3 and backward 1. If the
    // walk comes back to its start without meeting the control, the result is 10,000, which loses
    // to any real route.
    const auto steps = [&](bool forward) {
      QWidget* from = QApplication::focusWidget() ? QApplication::focusWidget() : window;
      int count = 0;
      QWidget* w = from;
      for (int hops = 0; hops < 10'000; ++hops) {
        w = forward ? w->nextInFocusChain() : w->previousInFocusChain();
        if (w == from) break;
        if (isStop(w)) ++count;
        if (w == control) return count;
      }
      return 10'000;
    };
    // A tie goes to plain Tab. In the example of 3 against 1 the key is shift+Tab.
    const QString key = steps(true) <= steps(false) ? QStringLiteral("Tab") : QStringLiteral("shift+Tab");
    QStringList walked;
    // The count above only picks the direction; where the focus really is decides when to stop. A
    // control that already has the keyboard needs no press, and 60 presses without success end the
    // walk.
    for (int i = 0; i < 60 && !control->hasFocus(); ++i) {
      press(key);
      // The class names of the widgets passed go into the failure message, to show where the walk
      // went.
      if (QWidget* now = QApplication::focusWidget()) walked << QString::fromLatin1(now->metaObject()->className());
    }
    if (control->hasFocus()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not reached with " << key.toStdString() << " over "
                                         << walked.join(QLatin1Char(' ')).toStdString();
  }

  // What happened since the scene came up.
  std::set<Deed> deeds() const {
    // Worked out afresh from the present state at each call and changes nothing, so the test can
    // poll it while events run.
    std::set<Deed> done;
    // sheet_ is a QPointer and turns null when the sheet is destroyed, so a sheet that is merely
    // hidden does not count as closed. hadSheet_ keeps scenes that never had one from reading as
    // closed.
    if (hadSheet_ && !sheet_) done.insert(Deed::closesSheet);
    if (dialogs_.saves > 0) done.insert(Deed::asksForFile);
    if (conversion_->cancelSeen) done.insert(Deed::cancelsConversion);
    for (const QString& shown : platform_.desktop.revealed)
      done.insert(shown == target() ? Deed::revealsFile : Deed::revealsFolder);
    // An option reads as toggled when it is away from its starting value: placing on the bed
    // starts off, and including subfolders starts on. A change of either default has to be
    // followed here.
    if (sheet_ && sheet_->model().placeOnBed()) done.insert(Deed::togglesOption);
    if (batch_ && !batch_->job().recursive()) done.insert(Deed::togglesOption);
    if (dialogs_.folderPrompts.contains(QStringLiteral("Choose"))) done.insert(Deed::choosesModelsFolder);
    if (dialogs_.folderPrompts.contains(QStringLiteral("Save Here"))) done.insert(Deed::choosesOutputFolder);
    // A short batch may be over before the next look and shows only in the count; one just started
    // may not have reached the service yet and shows only in isRunning(). In the running scene
    // batchWasRunning_ keeps the scene's own batch from counting as a start.
    if (runs_->runs > runsBefore_ || (batch_ && !batchWasRunning_ && batch_->job().isRunning()))
      done.insert(Deed::startsBatch);
    if (runs_->cancelSeen) done.insert(Deed::stopsBatch);
    if (checks_ > 0 || updater_->isChecking()) done.insert(Deed::checksForUpdates);
    // The grid is the one setting watched, being the one whose check box the table visits.
    if (fixture_.settings().showGrid() != gridBefore_) done.insert(Deed::changesSetting);
    if (dialogs_.opens > 0) done.insert(Deed::asksForModel);
    if (platform_.clipboard.sets > 0) done.insert(Deed::copiesReport);
    // The scene's own batch window is batch_ and does not count; any other visible one was brought
    // up by the key.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<BatchWindow*>(w) && w != batch_ && w->isVisible()) done.insert(Deed::showsBatchWindow);
    // The welcome scene starts with no viewer window, so opening the recent file makes it 1
    // against 0.
    if (delegate_->documents().windows().size() > viewersBefore_) done.insert(Deed::opensModel);
    // The scene makes sure other.obj is missing, so either that file or a changed library proves
    // the export went ahead. Just after Replace, before anything is written, this still says
    // keepsFile; the test therefore waits for the wanted deed before it compares.
    if (hadQuestion_ && !question()) {
      QFile file(library());
      const bool replaced = file.open(QIODevice::ReadOnly) && file.readAll() != libraryBytes();
      done.insert(replaced || QFile::exists(folder_.file(QStringLiteral("other.obj"))) ? Deed::replacesFile
                                                                                       : Deed::keepsFile);
    }
    return done;
  }

  // Whether the deeds of the press are over: a conversion, a batch or a
  // check the key started, stopped or let go of has ended.
  bool settled() const {
    // A conversion that is still held and was not cancelled counts as settled, because nothing
    // will end it before the scene is left. Once released or cancelled it has to finish first. The
    // batch below follows the same rule.
    if (sheet_ && sheet_->model().isRunning() && (conversion_->release || conversion_->cancelSeen)) return false;
    if (batch_ && batch_->job().isRunning() && (runs_->release || runs_->cancelSeen)) return false;
    return !updater_->isChecking();
  }

  // Real keys; back once Qt has handled them.
  void press(const QString& keys) {
    // With --clearmodifiers xdotool lifts any modifier held down at that moment, so the key
    // arrives plain.
    testing::xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
    // Through a window of the test's own: the key may close the one it went to.
    syncWithDisplay(&marker_);
  }

  QString target() const { return folder_.file(QStringLiteral("saved.stl")); }
  // Shares its base name with other.obj, the file the question scene exports to, so that the
  // export meets a library already there.
  QString library() const { return folder_.file(QStringLiteral("other.mtl")); }
  // Written by the question scene and compared by deeds(): any other content means the library was
  // replaced.
  static QByteArray libraryBytes() { return "# another model's materials\nnewmtl m0\nKd 1 0 0\n"; }

  RecordingDialogs dialogs_;

 private:
  bool enterExport(Scene scene) {
    if (!openCube()) return false;
    ModelDocument* document = viewer()->currentDocument();
    ExportModel::Services services;
    // The lambda holds its own reference to the Hold, so a worker that outlives the fixture still
    // has it. The real converter does the work and writes real files; only its pace is changed.
    services.convert = [hold = conversion_](const path& source, const path& out, const core::ConversionOptions& options,
                                            mesh::LengthUnit unit, const std::function<void(double)>& progress,
                                            const std::function<bool()>& isCancelled) {
      bool held = false;
      return core::ModelConverter::convert(
          mesh::MeshSource::file(source), out, options, unit,
          [&](double fraction) {
            progress(fraction);
            // std::exchange returns the old value, false at the first progress report and true
            // from then on, so the conversion is held once at most, and only after that first
            // report has been passed on.
            if (!std::exchange(held, true)) hold->wait(isCancelled);
          },
          isCancelled);
    };
    // Set before the sheet exists, so the worker finds the right value whenever it starts.
    conversion_->release = scene != Scene::exportConverting;
    sheet_ = ExportSheet::present(document->model(), document->actions(), fixture_.settings(),
                                  viewer(), services);
    if (!QTest::qWaitForWindowExposed(sheet_, testing::windowWaitMs)) return false;
    if (scene == Scene::exportReducing) sheet_->model().setSimplify(true);
    if (scene == Scene::exportConverting || scene == Scene::exportDone) {
      // With a file name ready, the click below goes on to a conversion without a real dialog.
      dialogs_.saveAnswer = SaveFileChoice{target(), false};
      QTest::mouseClick(sheet_->exportButton(), Qt::LeftButton);
      // The converting scene is reached when the worker sits in its hold, the finished one when
      // the sheet shows its result.
      const bool came = runEventsUntil([&] {
        return scene == Scene::exportConverting ? conversion_->waiting.load() : sheet_->resultLabel()->isVisible();
      });
      if (!came) return false;
    }
    if (scene == Scene::question) {
      QFile file(library());
      if (!file.open(QIODevice::WriteOnly) || file.write(libraryBytes()) != libraryBytes().size()) return false;
      file.close();
      // Only the library may be there already: the question is to be about that file, and deeds()
      // takes the presence of other.obj as a sign of replacing.
      QFile::remove(folder_.file(QStringLiteral("other.obj")));
      sheet_->model().setFormat(core::OutputFormat::obj);
      dialogs_.saveAnswer = SaveFileChoice{folder_.file(QStringLiteral("other.obj")), false};
      QTest::mouseClick(sheet_->exportButton(), Qt::LeftButton);
      if (!runEventsUntil([&] { return question() != nullptr; })) return false;
      if (!QTest::qWaitForWindowExposed(question(), testing::windowWaitMs)) return false;
      hadQuestion_ = true;
    }
    hadSheet_ = true;
    // From here on Export… is recorded as a request for a file but gets no name, so the key under
    // test starts no further conversion. The question scene already has its answer from the click
    // above.
    dialogs_.saveAnswer.reset();
    resetRecords();
    // The question box lies over the sheet, so it is the one to get the keyboard when it is there.
    return focusWindow(question() ? static_cast<QWidget*>(question()) : sheet_);
  }

  bool enterBatch(Scene scene) {
    BatchServices services;
    // The input folder is empty, so the count is made up: 2, the same number the summary below
    // reports.
    services.countFiles = [](const core::BatchRequest&) -> int64_t { return 2; };
    services.runBatch = [hold = runs_](const core::BatchRequest&,
                                        const std::function<void(const core::BatchProgress&)>&,
                                        const std::function<bool()>& isCancelled) {
      // Counted before the hold, so that a batch shows as started even while it is being held.
      ++hold->runs;
      hold->wait(isCancelled);
      core::BatchSummary summary;
      summary.totalFiles = 2;
      summary.results.resize(2);
      summary.cancelled = isCancelled();
      return summary;
    };
    batch_ = new BatchWindow(fixture_.settings(), services);
    BatchWindow* b = batch_;
    b->show();
    if (!QTest::qWaitForWindowExposed(b, testing::windowWaitMs)) return false;
    if (scene != Scene::batchEmpty) {
      b->job().setOutputFolder(path(folder_.file(QStringLiteral("out")).toStdString()));
      b->job().setInputFolder(path(folder_.file(QStringLiteral("in")).toStdString()));
      // Start becomes enabled only after events have run, so a click straight after setting the
      // folders could be lost.
      if (!runEventsUntil([&] { return b->startButton()->isEnabled(); })) return false;
    }
    if (scene == Scene::batchRunning || scene == Scene::batchFinished) {
      // Set before the click, because the worker reads it as soon as it gets to the hold.
      runs_->release = scene == Scene::batchFinished;
      QTest::mouseClick(b->startButton(), Qt::LeftButton);
      const bool came = runEventsUntil([&] {
        return scene == Scene::batchRunning ? runs_->waiting.load() : b->job().summary().has_value();
      });
      if (!came) return false;
    }
    resetRecords();
    return focusWindow(b);
  }

  bool enterWelcome() {
    // The cube is a recent file, and no viewer window is open.
    if (!openCube()) return false;
    for (const QPointer<ViewerWindow>& w : delegate_->documents().windows())
      if (w) w->close();
    if (!runEventsUntil([&] { return delegate_->documents().windows().isEmpty(); })) return false;
    delegate_->showWelcome();
    WelcomeWindow* w = welcome();
    // The row for the recent file takes the first tile unasked, so a window without tiles counts
    // as a scene that did not come.
    if (!w || !QTest::qWaitForWindowExposed(w, testing::windowWaitMs) || w->tiles().isEmpty()) return false;
    resetRecords();
    return focusWindow(w);
  }

  bool openCube() {
    // One viewer window serves all rows that need the cube; it is opened again only after the
    // welcome scene has closed it.
    if (!delegate_->documents().windows().isEmpty()) return true;
    const QString file = folder_.file(QStringLiteral("cube.stl"));
    // A copy in the temporary folder is opened, not the sample itself. It is made once, as
    // QFile::copy refuses to overwrite.
    if (!QFile::exists(file) && !QFile::copy(QString::fromUtf8(cubeStl), file)) return false;
    ModelDocument* document = delegate_->documents().openModelFile(file);
    ViewerWindow* window = delegate_->documents().windows().isEmpty() ? nullptr
                                                                      : delegate_->documents().windows().first().data();
    return document && window && QTest::qWaitForWindowExposed(window, testing::windowWaitMs) &&
           runEventsUntil([&] { return document->model().isReady(); });
  }

  // Called when a scene is complete, so the clicks that built it are forgotten and only what
  // follows counts.
  void resetRecords() {
    dialogs_.opens = 0;
    dialogs_.saves = 0;
    dialogs_.folderPrompts.clear();
    platform_.clipboard.sets = 0;
    platform_.desktop.revealed.clear();
    conversion_->cancelSeen = false;
    runs_->cancelSeen = false;
    // The run count is remembered, not zeroed: if the finished scene leaves it at 5, Start under
    // test makes it 6, and 6 against 5 reads as a new batch.
    runsBefore_ = runs_->runs;
    batchWasRunning_ = batch_ && batch_->job().isRunning();
    checks_ = 0;
    gridBefore_ = fixture_.settings().showGrid();
    viewersBefore_ = delegate_->documents().windows().size();
  }

  // Ends what the last scene left running and closes its windows.
  void leaveScene() {
    // Both holds are opened first; otherwise the waits below would be waiting for workers that
    // cannot finish.
    conversion_->release = true;
    runs_->release = true;
    if (QMessageBox* box = question()) box->reject();
    if (sheet_) {
      // The sheet may go away while events run, so the pointer is tested again at every look and
      // once more before reject().
      runEventsUntil([&] { return !sheet_ || !sheet_->model().isRunning(); });
      if (sheet_) sheet_->reject();
      runEventsUntil([&] { return !sheet_; });
    }
    if (batch_) {
      // The window is deleted only when its job has stopped running.
      runEventsUntil([&] { return !batch_->job().isRunning(); });
      delete batch_.data();
    }
    delete settings_.data();
    runEventsUntil([&] { return !updater_->isChecking(); });
    // The delegate's own batch and welcome windows are hidden, not deleted. A batch window left
    // visible would read as showsBatchWindow in the next row.
    for (QWidget* w : QApplication::topLevelWidgets())
      if ((qobject_cast<BatchWindow*>(w) || qobject_cast<WelcomeWindow*>(w)) && w->isVisible()) w->hide();
    // A file left from an earlier row would pass for the result of the next one.
    QFile::remove(target());
    QFile::remove(folder_.file(QStringLiteral("other.obj")));
    // With sheet_ now null, a flag left true would make the next scene read as having closed its
    // sheet.
    hadSheet_ = false;
    hadQuestion_ = false;
  }

  // Mutable because deeds() and settled() are const and still need settings().
  mutable testing::SettingsFixture fixture_;
  testing::FakePlatform platform_;
  std::optional<ScopedPlatformServices> scope_;
  testing::TemporaryFolder folder_;
  std::unique_ptr<AppDelegate> delegate_;
  std::unique_ptr<UpdateController> updater_;
  std::shared_ptr<Hold> conversion_ = std::make_shared<Hold>();
  std::shared_ptr<Hold> runs_ = std::make_shared<Hold>();
  QPointer<BatchWindow> batch_;
  // A window that is never shown, through which a key press is synced.
  QWidget marker_;
  QPointer<ExportSheet> sheet_;
  QPointer<SettingsWindow> settings_;
  bool hadSheet_ = false;
  bool hadQuestion_ = false;
  int runsBefore_ = 0;
  bool batchWasRunning_ = false;
  int checks_ = 0;
  bool gridBefore_ = false;
  qsizetype viewersBefore_ = 0;
};

// The rows run from top to bottom, and a row's position is the number in its screenshot's name, so
// inserting one renumbers the shots after it.
const Press presses[] = {
    // The export sheet. Its buttons:
    {"export sheet, idle: Cancel", Scene::exportIdle, [](ReturnKeyTest& t) { return t.sheet()->closeButton(); },
     {Deed::closesSheet}},
    {"export sheet, idle: Export…", Scene::exportIdle, [](ReturnKeyTest& t) { return t.sheet()->exportButton(); },
     {Deed::asksForFile}},
    {"export sheet, converting: Cancel", Scene::exportConverting,
     [](ReturnKeyTest& t) { return t.sheet()->closeButton(); }, {Deed::cancelsConversion}},
    {"export sheet, done: Show in Folder", Scene::exportDone,
     [](ReturnKeyTest& t) { return t.sheet()->showInFolderButton(); }, {Deed::revealsFile}},
    {"export sheet, done: Done", Scene::exportDone, [](ReturnKeyTest& t) { return t.sheet()->closeButton(); },
     {Deed::closesSheet}},
    {"export sheet, done: Export…", Scene::exportDone, [](ReturnKeyTest& t) { return t.sheet()->exportButton(); },
     {Deed::asksForFile}},
    // Its other controls go to Export…, the default button.
    {"export sheet: Format", Scene::exportIdle, [](ReturnKeyTest& t) { return t.sheet()->formatPicker(); },
     {Deed::asksForFile}},
    {"export sheet: By percentage", Scene::exportIdle, [](ReturnKeyTest& t) { return t.sheet()->percentButton(); },
     {Deed::asksForFile}},
    {"export sheet: Percent", Scene::exportIdle, [](ReturnKeyTest& t) { return t.sheet()->percentField(); },
     {Deed::asksForFile}},
    {"export sheet: Keep", Scene::exportReducing, [](ReturnKeyTest& t) { return t.sheet()->keepSlider(); },
     {Deed::asksForFile}},
    {"export sheet: Place on the bed", Scene::exportIdle,
     [](ReturnKeyTest& t) { return t.sheet()->placeOnBedBox(); }, {Deed::asksForFile}},
    // The question box over it; Cancel is its default button.
    {"question: Replace", Scene::question,
     [](ReturnKeyTest& t) { return t.questionButton(QStringLiteral("Replace")); }, {Deed::replacesFile}},
    {"question: Cancel", Scene::question,
     [](ReturnKeyTest& t) { return t.questionButton(QStringLiteral("Cancel")); }, {Deed::keepsFile}},

    // The batch window. Its buttons:
    {"batch, no folders: Choose… models", Scene::batchEmpty,
     [](ReturnKeyTest& t) { return t.batch()->chooseInputButton(); }, {Deed::choosesModelsFolder}},
    {"batch, no folders: Choose… output", Scene::batchEmpty,
     [](ReturnKeyTest& t) { return t.batch()->chooseOutputButton(); }, {Deed::choosesOutputFolder}},
    {"batch, ready: Choose… models", Scene::batchReady,
     [](ReturnKeyTest& t) { return t.batch()->chooseInputButton(); }, {Deed::choosesModelsFolder}},
    {"batch, ready: Choose… output", Scene::batchReady,
     [](ReturnKeyTest& t) { return t.batch()->chooseOutputButton(); }, {Deed::choosesOutputFolder}},
    {"batch, ready: Start", Scene::batchReady, [](ReturnKeyTest& t) { return t.batch()->startButton(); },
     {Deed::startsBatch}},
    {"batch, running: Stop", Scene::batchRunning, [](ReturnKeyTest& t) { return t.batch()->stopButton(); },
     {Deed::stopsBatch}},
    {"batch, finished: Choose… models", Scene::batchFinished,
     [](ReturnKeyTest& t) { return t.batch()->chooseInputButton(); }, {Deed::choosesModelsFolder}},
    {"batch, finished: Choose… output", Scene::batchFinished,
     [](ReturnKeyTest& t) { return t.batch()->chooseOutputButton(); }, {Deed::choosesOutputFolder}},
    {"batch, finished: Show in Folder", Scene::batchFinished,
     [](ReturnKeyTest& t) { return t.batch()->showInFolderButton(); }, {Deed::revealsFolder}},
    {"batch, finished: Start", Scene::batchFinished, [](ReturnKeyTest& t) { return t.batch()->startButton(); },
     {Deed::startsBatch}},
    // Its other controls go to Start, the default button.
    {"batch: Include subfolders", Scene::batchReady, [](ReturnKeyTest& t) { return t.batch()->recursiveBox(); },
     {Deed::startsBatch}},
    {"batch: Format", Scene::batchReady, [](ReturnKeyTest& t) { return t.batch()->formatPicker(); },
     {Deed::startsBatch}},
    {"batch: Percent", Scene::batchReady, [](ReturnKeyTest& t) { return t.batch()->percentField(); },
     {Deed::startsBatch}},

    // Settings: its one button; a check box, with no default button, does
    // nothing.
    {"settings: Check Now", Scene::settings, [](ReturnKeyTest& t) { return t.settingsWindow()->checkNowButton(); },
     {Deed::checksForUpdates}},
    {"settings: Show bed grid", Scene::settings, [](ReturnKeyTest& t) { return t.settingsWindow()->gridToggle(); },
     {}},

    // The welcome window: its two buttons and a recent file's tile.
    {"welcome: Open Model…", Scene::welcome, [](ReturnKeyTest& t) { return t.welcome()->openButton(); },
     {Deed::asksForModel}},
    {"welcome: Batch Convert…", Scene::welcome, [](ReturnKeyTest& t) { return t.welcome()->batchButton(); },
     {Deed::showsBatchWindow}},
    {"welcome: recent file", Scene::welcome,
     [](ReturnKeyTest& t) -> QWidget* { return t.welcome()->tiles().first(); }, {Deed::opensModel}},

    // A viewer window: a button of its inspector.
    {"viewer: Copy Print Report", Scene::viewer, [](ReturnKeyTest& t) { return t.inspector()->copyButton(); },
     {Deed::copiesReport}},
};

TEST_P(ReturnKeyTest, PressesTheFocusedButtonAndOnlyIt) {
  const QString key = QString::fromLatin1(GetParam());
  for (const Press& row : presses) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(enter(row.scene));
    QWidget* control = row.control(*this);
    ASSERT_TRUE(tabTo(control));
    // One picture per row is enough, so the keypad's run takes none. The pointer difference is the
    // row's index: the first row gives return-key-0.png.
    if (key == QStringLiteral("Return"))
      testing::saveShot(control->window(), QStringLiteral("return-key-%1.png").arg(&row - presses));
    press(key);
    // Waits until all wanted deeds are there and the work behind them has ended; extra deeds do
    // not stop it here. std::includes needs sorted ranges, which std::set provides. A row that
    // wants nothing passes as soon as things are settled.
    EXPECT_TRUE(runEventsUntil([&] {
      const std::set<Deed> done = deeds();
      return std::includes(done.begin(), done.end(), row.deeds.begin(), row.deeds.end()) && settled();
    })) << names(deeds());
    // Gives anything still queued a chance to happen before the exact comparison, which is the
    // check that catches a deed too many.
    QCoreApplication::processEvents();
    EXPECT_EQ(deeds(), row.deeds) << "wanted " << names(row.deeds) << ", did " << names(deeds());
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, ReturnKeyTest, ::testing::Values("Return", "KP_Enter"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // gtest advises against underscores in test names, so KP_Enter, the
                           // name xdotool needs, is shown as KeypadEnter.
                           return std::string(info.param) == "Return" ? std::string("Return")
                                                                      : std::string("KeypadEnter");
                         });

}  // namespace
}  // namespace quenlo::app
