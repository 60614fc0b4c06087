// What a screen reader receives, read over the accessibility bus (AT-SPI)
// by the probe (tests/app/atspi_probe.h): the values of the export sheet's
// Axis picker and Keep slider and of the inspector's Infill slider with
// their units, and the results read out by themselves:
// the export's "Saved …", a batch's summary with its failure lines, the
// section bar's cut.
//
// The program runs on a session bus of its own that starts the
// accessibility bus on demand, with Qt's accessibility on.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/app_delegate.h"
#include "app/auxiliary_windows.h"
#include "app/convert/batch_window.h"
#include "app/convert/export_sheet.h"
#include "app/main_menu.h"
#include "app/viewer/document_controller.h"
#include "app/viewer/inspector_view.h"
#include "app/viewer/model_document.h"
#include "app/viewer/section_bar.h"
#include "app/viewer/viewer_model.h"
#include "app/viewer/viewer_view.h"
#include "app/viewer/viewer_window.h"
#include "tests/app/app_test_support.h"
#include "tests/app/atspi_probe.h"
#include "tests/app/fake_platform_services.h"
#include "tests/app/viewer_test_support.h"
#include "tests/private_session_bus.h"
#include "tests/render/widget_gl_application.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quenlo::app {
namespace {

using testing::runEventsUntil;

constexpr const char* appName = "quenlo-screen-reader-test";
const char* const cubeStl = QUENLO_SOURCE_DIR "/samples/calibration_cube.stl";

bool hasPyatspi() {
  return QProcess::execute(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import pyatspi")}) == 0;
}

// The application on its own session bus, with Qt's accessibility on and
// the probe listening on the accessibility bus from before the first window.
class ScreenReaderApplication final : public render::testing::WidgetGlApplication {
 public:
  ScreenReaderApplication() : WidgetGlApplication(appName) {}

  void SetUp() override {
    available = hasPyatspi();
    if (available) {
      bus_ = std::make_unique<test::PrivateSessionBus>(true);
      ASSERT_TRUE(bus_->isRunning());
      bus_->becomeTheSessionBus();
      qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_->address());
      env.remove(QStringLiteral("DISPLAY"));
      env.remove(QStringLiteral("WAYLAND_DISPLAY"));
      probe = std::make_unique<testing::AtspiProbe>();
      ASSERT_TRUE(probe->start(env, QString::fromLatin1(appName)));
    }
    WidgetGlApplication::SetUp();
  }

  void TearDown() override {
    WidgetGlApplication::TearDown();
    probe.reset();
    bus_.reset();
  }

  bool available = false;
  std::unique_ptr<testing::AtspiProbe> probe;

 private:
  std::unique_ptr<test::PrivateSessionBus> bus_;
};

auto* const environment = static_cast<ScreenReaderApplication*>(
    ::testing::AddGlobalTestEnvironment(new ScreenReaderApplication));

testing::AtspiProbe& probe() { return *environment->probe; }

// Runs events until the probe reported an event of `type` (a prefix) from
// an object of `role` whose `field` ("name" or "description") is `value`;
// the events from the `from`th on count.
bool heard(qsizetype from, const QString& type, const QString& role, const QString& field, const QString& value) {
  return probe()
      .waitForEvent(
          [&](const testing::AccessibleEvent& e) {
            if (!e.type.startsWith(type) || !e.object || e.object->role != role) return false;
            return (field == QLatin1String("name") ? e.object->name : e.object->description) == value;
          },
          from)
      .has_value();
}

// The object of `role` and `name` in the program's tree now, shown or not.
std::optional<testing::Accessible> objectNamed(const QString& role, const QString& name) {
  for (const testing::Accessible& o : probe().tree())
    if (o.is(role, name)) return o;
  return std::nullopt;
}

class ScreenReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(environment->available) << "python3-pyatspi is not installed (scripts/setup.sh installs it)";
    scope_.emplace(PlatformServices{&platform_.dialogs, &platform_.alerts, &platform_.clipboard,
                                    &platform_.desktop});
    delegate_ = std::make_unique<AppDelegate>(fixture_.settings(), fixture_.settings().store());
    registerAuxiliaryWindows(*delegate_);
    registerBatchWindow(*delegate_);
  }
  void TearDown() override {
    if (!delegate_) return;
    for (const QPointer<ViewerWindow>& w : delegate_->documents().windows())
      if (w) w->close();
    runEventsUntil([&] { return delegate_->documents().windows().isEmpty(); });
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* b = qobject_cast<BatchWindow*>(w)) delete b;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delegate_.reset();
  }

  ModelDocument* openCube() {
    const QString file = folder_.file(QStringLiteral("cube.stl"));
    QFile::copy(QString::fromUtf8(cubeStl), file);
    ModelDocument* document = delegate_->documents().openModelFile(file);
    ViewerWindow* w = delegate_->documents().windows().first();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w, testing::windowWaitMs));
    EXPECT_TRUE(runEventsUntil([&] { return document->model().isReady(); }));
    return document;
  }

  testing::SettingsFixture fixture_;
  testing::FakePlatform platform_;
  std::optional<ScopedPlatformServices> scope_;
  testing::TemporaryFolder folder_;
  std::unique_ptr<AppDelegate> delegate_;
};

TEST_F(ScreenReaderTest, PickersAndSlidersTellTheirValuesWithUnits) {
  ModelDocument* document = openCube();
  ViewerWindow* w = delegate_->documents().windows().first();
  // The inspector's Infill slider: its number, and the text with "%".
  InspectorView* inspector = w->viewOf(document)->inspector();
  ASSERT_TRUE(runEventsUntil([&] { return !inspector->isShowingPlaceholder(); }));
  std::optional<testing::Accessible> infill;
  ASSERT_TRUE(runEventsUntil([&] { return (infill = objectNamed(QStringLiteral("slider"), QStringLiteral("Infill"))).has_value(); }));
  EXPECT_EQ(infill->value, 20);
  EXPECT_EQ(infill->description, QStringLiteral("20%"));

  ExportSheet* s = ExportSheet::present(document->model(), document->actions(), fixture_.settings(), w);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(s, testing::windowWaitMs));
  QTest::mouseClick(s->fitButton(), Qt::LeftButton);
  s->model().setSimplify(true);
  ASSERT_TRUE(runEventsUntil([&] { return s->keepSlider()->isVisible(); }));
  // The Axis picker: named by its label, its choice the description.
  std::optional<testing::Accessible> axis;
  ASSERT_TRUE(runEventsUntil([&] { return (axis = objectNamed(QStringLiteral("combo box"), QStringLiteral("Axis"))).has_value(); }));
  EXPECT_EQ(axis->description, QStringLiteral("Height (Z)"));
  std::optional<testing::Accessible> keep;
  ASSERT_TRUE(runEventsUntil([&] { return (keep = objectNamed(QStringLiteral("slider"), QStringLiteral("Keep"))).has_value(); }));
  EXPECT_EQ(keep->value, 50);
  // The value with the caption under the slider, which says what it means.
  EXPECT_EQ(keep->description, QStringLiteral("50%. About 6 of 12 triangles. Fine detail may soften."));
  EXPECT_EQ(s->keepCaptionLabel()->text(), QStringLiteral("About 6 of 12 triangles. Fine detail may soften."));
  // The size field is heard with the unit the screen shows beside it, and
  // follows it.
  std::optional<testing::Accessible> size;
  ASSERT_TRUE(runEventsUntil([&] { return (size = objectNamed(QStringLiteral("text"), QStringLiteral("Size"))).has_value(); }));
  EXPECT_EQ(size->description, QStringLiteral("mm"));

  // Changes arrive as description changes.
  const qsizetype from = probe().events().size();
  s->axisPicker()->setCurrentIndex(0);
  EXPECT_TRUE(heard(from, "object:property-change:accessible-description", "combo box", "description",
                    QStringLiteral("Width (X)")));
  s->keepSlider()->setValue(s->keepSlider()->value() + 2);
  EXPECT_TRUE(heard(from, "object:property-change:accessible-description", "slider", "description",
                    QStringLiteral("60%. About 7 of 12 triangles. Fine detail may soften.")));
  // Told once, with the caption already new.
  for (const testing::AccessibleEvent& e : probe().events().mid(from))
    if (e.type == QLatin1String("object:property-change:accessible-description") && e.object &&
        e.object->role == QLatin1String("slider")) {
      EXPECT_TRUE(e.object->description.contains(QLatin1String("7 of 12")) && !e.data.contains(QLatin1String("6 of 12")))
          << e.data.toStdString() << " / " << e.object->description.toStdString();
    }
  fixture_.settings().setDisplayUnit(core::DisplayUnit::inch);
  EXPECT_TRUE(heard(from, "object:property-change:accessible-description", "text", "description",
                    QStringLiteral("in")));
  s->reject();
}

// The Inspector button is a toggle whose state follows the column.
TEST_F(ScreenReaderTest, TheInspectorButtonTellsWhetherTheColumnShows) {
  ModelDocument* document = openCube();
  for (const bool shown : {true, false, true}) {
    SCOPED_TRACE(shown ? "shown" : "hidden");
    document->model().setShowInspector(shown);
    std::optional<testing::Accessible> button;
    ASSERT_TRUE(runEventsUntil([&] {
      for (const testing::Accessible& o : probe().tree())
        if (o.name == QLatin1String("Inspector") &&
            (o.role == QLatin1String("check box") || o.role == QLatin1String("toggle button")) &&
            o.has("checked") == shown)
          button = o;
      return button.has_value();
    }));
    EXPECT_TRUE(button->isShowing()) << *button;
  }
}

// Commands whose outcome the screen does not otherwise show say what they
// did, and it is read out: the print report copied (from the inspector's
// button and from the menu's command), an image saved.
TEST_F(ScreenReaderTest, CopyAndSaveImageConfirmWhatTheyDid) {
  ModelDocument* document = openCube();
  ViewerWindow* w = delegate_->documents().windows().first();
  ViewerView* view = w->viewOf(document);
  InspectorView* inspector = view->inspector();
  ASSERT_TRUE(runEventsUntil([&] { return !inspector->isShowingPlaceholder(); }));

  qsizetype from = probe().events().size();
  inspector->copyPrintReport();
  EXPECT_FALSE(platform_.clipboard.text.isEmpty());
  EXPECT_EQ(view->confirmationText(), QStringLiteral("Print report copied"));
  EXPECT_TRUE(heard(from, "object:state-changed:showing", "notification", "name", QStringLiteral("Print report copied")));
  // The same words again are read out again.
  from = probe().events().size();
  inspector->copyPrintReport();
  EXPECT_TRUE(heard(from, "object:state-changed:showing", "notification", "name", QStringLiteral("Print report copied")));

  const QString image = folder_.file(QStringLiteral("view.png"));
  platform_.dialogs.saveAnswer = SaveFileChoice{image, false};
  from = probe().events().size();
  document->model().saveImage(w);
  ASSERT_TRUE(runEventsUntil([&] { return view->confirmationText().startsWith(QLatin1String("Saved")); }));
  EXPECT_TRUE(QFileInfo(image).size() > 0);
  EXPECT_TRUE(heard(from, "object:state-changed:showing", "notification", "name",
                    QStringLiteral("Saved \u2068view.png\u2069")));
}

// The batch window: the count of the chosen models folder is read out, and
// the progress bar is named by what it shows under it.
TEST_F(ScreenReaderTest, TheBatchCountIsReadOutAndItsProgressBarNamed) {
  BatchServices services;
  services.countFiles = [](const core::BatchRequest&) -> int64_t { return 5; };
  std::atomic<bool> release{false};
  services.runBatch = [&release](const core::BatchRequest&, const std::function<void(const core::BatchProgress&)>&,
                                 const std::function<bool()>&) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    core::BatchSummary summary;
    summary.totalFiles = 5;
    summary.results.resize(5);
    return summary;
  };
  BatchWindow b(fixture_.settings(), services);
  b.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&b, testing::windowWaitMs));
  b.job().setOutputFolder(std::filesystem::path("/out"));
  const qsizetype from = probe().events().size();
  b.job().setInputFolder(std::filesystem::path("/in"));
  ASSERT_TRUE(runEventsUntil([&] { return b.job().canStart(); }));
  EXPECT_TRUE(heard(from, "object:state-changed:showing", "notification", "name", QStringLiteral("5 models found")));
  b.job().start();
  std::optional<testing::Accessible> bar;
  EXPECT_TRUE(runEventsUntil([&] {
    return (bar = objectNamed(QStringLiteral("progress bar"), QStringLiteral("Starting…"))).has_value();
  }));
  release = true;
  ASSERT_TRUE(runEventsUntil([&] { return !b.job().isRunning(); }));
}

TEST_F(ScreenReaderTest, ResultsAreReadOutAsNotifications) {
  ModelDocument* document = openCube();
  ViewerWindow* w = delegate_->documents().windows().first();

  // The export's "Saved …".
  qsizetype from = probe().events().size();
  ExportSheet* s = ExportSheet::present(document->model(), document->actions(), fixture_.settings(), w);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(s, testing::windowWaitMs));
  const QString target = folder_.file(QStringLiteral("out.stl"));
  s->model().startConversion(target.toStdString());
  ASSERT_TRUE(runEventsUntil([&] { return s->model().resultText().has_value(); }));
  EXPECT_TRUE(heard(from, "object:state-changed:showing", "notification", "name",
                    QStringLiteral("Saved \u2068out.stl\u2069 (12 triangles)")));
  s->reject();

  // The section bar's cut.
  from = probe().events().size();
  document->model().setTool(ViewerTool::section);
  ASSERT_TRUE(runEventsUntil([&] { return document->model().sectionResult().has_value(); }));
  SectionBar* bar = w->viewOf(document)->sectionBar();
  ASSERT_TRUE(runEventsUntil([&] { return !bar->announcement().isEmpty(); }));
  EXPECT_TRUE(heard(from, "object:state-changed:showing", "notification", "name", bar->announcement()));
  EXPECT_TRUE(bar->announcement().startsWith(QStringLiteral("X 20.00 mm, Y 20.00 mm, Area ")))
      << bar->announcement().toStdString();
  // A cut shown anew in place (another unit) is told once it rests.
  from = probe().events().size();
  fixture_.settings().setDisplayUnit(core::DisplayUnit::inch);
  ASSERT_TRUE(runEventsUntil([&] { return bar->announcement().startsWith(QStringLiteral("X 0.787 in")); }))
      << bar->announcement().toStdString();
  EXPECT_TRUE(heard(from, "object:state-changed:showing", "notification", "name", bar->announcement()));

  // A batch's counts and failure lines.
  BatchServices services;
  services.countFiles = [](const core::BatchRequest&) -> int64_t { return 3; };
  services.runBatch = [](const core::BatchRequest&, const std::function<void(const core::BatchProgress&)>&,
                         const std::function<bool()>&) {
    core::BatchSummary summary;
    summary.totalFiles = 3;
    summary.results.resize(3);
    summary.results[2].relativePath = "bad.stl";
    summary.results[2].error = "The file is damaged or not a valid model.";
    return summary;
  };
  BatchWindow b(fixture_.settings(), services);
  b.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&b, testing::windowWaitMs));
  b.job().setOutputFolder(std::filesystem::path("/out"));
  b.job().setInputFolder(std::filesystem::path("/in"));
  ASSERT_TRUE(runEventsUntil([&] { return b.job().canStart(); }));
  from = probe().events().size();
  b.job().start();
  ASSERT_TRUE(runEventsUntil([&] { return !b.job().isRunning(); }));
  const QString told = QStringLiteral("2 done\n1 failed\n\u2068bad.stl\u2069: The file is damaged or not a valid model.");
  EXPECT_EQ(b.summaryAnnouncement(), told);
  EXPECT_TRUE(heard(from, "object:state-changed:showing", "notification", "name", told));
}

}  // namespace
}  // namespace quenlo::app
