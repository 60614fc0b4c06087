// The roads on which the real quenlo executable moves the focus by itself,
// as a screen reader follows them over AT-SPI: a damaged file opening, Try
// Again, the first model opened from the welcome window, files handed over
// by a second launch, a save in the export sheet, the end of a batch. After each, the first focus
// event is for an object on show, and exactly one object on show (and none
// hidden) says it is focused; what is read out comes after the focus, in
// the order the screen shows it.
//
// Every test runs in a session of its own (tests/app/atspi_session.h).
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>

#include "tests/app/app_test_support.h"
#include "tests/app/atspi_session.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quenlo::app {
namespace {

using testing::Accessible;
using testing::AccessibleEvent;
using testing::AtspiProbe;
using testing::AtspiSession;
using testing::saveShot;
using testing::TemporaryFolder;
using testing::waitFor;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment(false));

const char* const cubeStl = QUENLO_SOURCE_DIR "/samples/calibration_cube.stl";

const QString kImage = QStringLiteral("image");
const QString kButton = QStringLiteral("push button");
const QString kPanel = QStringLiteral("panel");
const QString kText = QStringLiteral("text");
// The damaged file's failure, its name isolated in the sentence.
const QString kBrokenTitle = QStringLiteral("\u201C\u2068broken.stl\u2069\u201D is damaged");

class ScreenReaderRoadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<AtspiSession>();
    QProcessEnvironment locale;
    locale.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    locale.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    session_->start(locale);
    if (HasFatalFailure()) return;
    QFile::copy(QString::fromUtf8(cubeStl), models_.file(QStringLiteral("calibration_cube.stl")));
    QFile::copy(QString::fromUtf8(cubeStl), models_.file(QStringLiteral("other.stl")));
    QFile broken(models_.file(QStringLiteral("broken.stl")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // An ASCII STL cut inside its first facet.
    broken.write("solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0\n");
  }

  AtspiSession& s() { return *session_; }
  AtspiProbe& p() { return session_->probe(); }

  // After an action: the focus comes to `role` and `name`, the first focus
  // event since the last forget() is for an object on show, and exactly
  // one object on show (none hidden) says it is focused.
  void expectFocusOn(const QString& role, const QString& name) {
    std::optional<Accessible> target = p().waitForFocus(role, name);
    // What was heard, for the record.
    for (const AccessibleEvent& e : p().events())
      if (e.object && (e.isFocus() || e.type.startsWith(QLatin1String("window:")) || e.isAnnouncement()))
        std::cout << e.type.toStdString() << " " << *e.object << "\n";
    ASSERT_TRUE(target) << "no focus event for " << role.toStdString() << " '" << name.toStdString() << "'";
    EXPECT_TRUE(target->isShowing()) << *target;
    std::optional<AccessibleEvent> first = p().waitForEvent([](const AccessibleEvent& e) { return e.isFocus(); });
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->object->isShowing()) << "the first focus event went to " << *first->object;
    for (const AccessibleEvent& e : p().events())
      if (e.isFocus()) {
        EXPECT_TRUE(e.object->isShowing()) << "a focus event went to " << *e.object;
      }
    expectOneFocused(role, name);
  }

  // Exactly one object on show says it is focused, it is `role` and
  // `name`, and no hidden one says so.
  void expectOneFocused(const QString& role, const QString& name) {
    std::optional<Accessible> now = p().waitForFocused([&](const Accessible& a) { return a.is(role, name); });
    EXPECT_TRUE(now && now->is(role, name)) << "focused: " << (now ? *now : Accessible{});
    int shown = 0;
    for (const AtspiProbe::FocusedObject& f : p().allFocused()) {
      if (f.onShow) {
        ++shown;
        EXPECT_TRUE(f.object.is(role, name)) << "also focused: " << f.object;
      } else {
        ADD_FAILURE() << "a hidden object says it is focused: " << f.object;
      }
    }
    EXPECT_EQ(shown, 1);
  }

  // Since the last forget(): the focus event for `role` and `name` came
  // before the notification `told` was read out, and no focused button was
  // renamed on the way.
  void expectFocusBeforeTold(const QString& role, const QString& name, const QString& told) {
    const QList<AccessibleEvent> events = p().events();
    qsizetype focusAt = -1;
    qsizetype toldAt = -1;
    for (qsizetype i = 0; i < events.size(); ++i) {
      const AccessibleEvent& e = events[i];
      if (focusAt < 0 && e.isFocus() && e.object->is(role, name)) focusAt = i;
      if (toldAt < 0 && e.isAnnouncement() && e.object->name == told) toldAt = i;
      if (e.type == QLatin1String("object:property-change:accessible-name") && e.object &&
          e.object->role == kButton) {
        EXPECT_FALSE(e.object->has("focused")) << "renamed while focused: " << *e.object;
      }
    }
    ASSERT_GE(focusAt, 0);
    ASSERT_GE(toldAt, 0) << "not read out: " << told.toStdString();
    EXPECT_LT(focusAt, toldAt) << "read out before the focus reached " << name.toStdString();
  }

  void typePathAndReturn(const QString& path) {
    ASSERT_TRUE(p().waitForFocus(kText, QStringLiteral("File name:")));
    p().forget();
    s().type(path);
    s().keys(QStringLiteral("Return"));
  }

  std::unique_ptr<AtspiSession> session_;
  TemporaryFolder models_;
};

// Each road from a fresh start: what starts the program, what is done then,
// and where the focus must land.
struct Road {
  const char* name;
  QStringList launch;
  std::function<void(ScreenReaderRoadsTest&)> act;
  QString role;
  QString target;
};

class RoadTest : public ScreenReaderRoadsTest, public ::testing::WithParamInterface<int> {
 public:
  static QList<Road> roads();
  AtspiSession& session() { return s(); }
  AtspiProbe& probe() { return p(); }
  void openTyped(const QString& name) { typePathAndReturn(models_.file(name)); }
  // A second launch with the file, in the same desktop session: it hands
  // the file over to the running program and ends.
  void handOver(const QString& name) {
    QProcess* second = s().launchAgain(models_.path(), {name});
    ASSERT_TRUE(waitFor([second] { return second->state() == QProcess::NotRunning; }));
    EXPECT_EQ(second->exitCode(), 0) << "the file was not handed over";
  }
};

QList<Road> RoadTest::roads() {
  return {
      {"a damaged file opens", {QStringLiteral("broken.stl")}, nullptr, kPanel, kBrokenTitle},
      {"Try Again on a damaged file",
       {QStringLiteral("broken.stl")},
       [](ScreenReaderRoadsTest& t) {
         auto& r = static_cast<RoadTest&>(t);
         ASSERT_TRUE(r.probe().waitForFocus(kPanel, kBrokenTitle));
         r.session().keys(QStringLiteral("Tab"));
         ASSERT_TRUE(r.probe().waitForFocus(kButton, QStringLiteral("Try Again")));
         r.probe().forget();
         r.session().keys(QStringLiteral("space"));
       },
       kPanel,
       kBrokenTitle},
      {"files handed over by a second launch",
       {QStringLiteral("calibration_cube.stl")},
       [](ScreenReaderRoadsTest& t) {
         auto& r = static_cast<RoadTest&>(t);
         ASSERT_TRUE(r.probe().waitForFocus(kImage, QStringLiteral("3D view of calibration_cube.stl")));
         r.probe().forget();
         r.handOver(QStringLiteral("other.stl"));
       },
       kImage,
       QStringLiteral("3D view of other.stl")},
      {"a damaged file handed over by a second launch",
       {QStringLiteral("calibration_cube.stl")},
       [](ScreenReaderRoadsTest& t) {
         auto& r = static_cast<RoadTest&>(t);
         ASSERT_TRUE(r.probe().waitForFocus(kImage, QStringLiteral("3D view of calibration_cube.stl")));
         r.probe().forget();
         r.handOver(QStringLiteral("broken.stl"));
       },
       kPanel,
       kBrokenTitle},
      // The welcome window hides as the model opens: it never takes the
      // keyboard back from the closing dialog in between.
      {"the first model opened from the welcome window",
       {},
       [](ScreenReaderRoadsTest& t) {
         auto& r = static_cast<RoadTest&>(t);
         // Clicked, not pressed from the keyboard: a window manager under
         // load may leave the new welcome window inactive for a while.
         std::optional<Accessible> open;
         ASSERT_TRUE(waitFor([&] {
           open = r.probe().find(kButton, QStringLiteral("Open Model\u2026"));
           return open && !open->extents.isEmpty();
         }));
         r.session().click(open->extents);
         r.openTyped(QStringLiteral("calibration_cube.stl"));
       },
       kImage,
       QStringLiteral("3D view of calibration_cube.stl")},
  };
}

TEST_P(RoadTest, TheFocusGoesOnlyToWhatIsShown) {
  const Road road = roads().at(GetParam());
  SCOPED_TRACE(road.name);
  p().forget();
  s().launch(models_.path(), road.launch);
  if (road.act) {
    road.act(*this);
    if (HasFatalFailure()) return;
  }
  expectFocusOn(road.role, road.target);
  saveShot(s().screenshot(), QStringLiteral("atspi-road-%1.png").arg(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Roads, RoadTest, ::testing::Range(0, static_cast<int>(RoadTest::roads().size())),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return QString::fromLatin1(RoadTest::roads().at(info.param).name)
                               .replace(QLatin1Char(' '), QLatin1Char('_'))
                               .toStdString();
                         });

// A save in the export sheet: the focus goes to "Done", named so before
// the focus reaches it (no focused button is renamed), and the result is
// read out after that.
TEST_F(ScreenReaderRoadsTest, AfterASaveTheFocusIsOnDoneBeforeTheResultIsReadOut) {
  s().launch(models_.path(), {QStringLiteral("calibration_cube.stl")});
  ASSERT_TRUE(p().waitForFocus(kImage, QStringLiteral("3D view of calibration_cube.stl")));
  p().forget();
  s().keys(QStringLiteral("ctrl+shift+e"));
  ASSERT_TRUE(p().waitForEvent([](const AccessibleEvent& e) {
    return e.isActivation() && e.object->name == QLatin1String("Export");
  }));
  std::optional<Accessible> exportButton = p().find(kButton, QStringLiteral("Export…"));
  ASSERT_TRUE(exportButton);
  p().forget();
  s().click(exportButton->extents);
  const QString target = models_.file(QStringLiteral("saved.stl"));
  typePathAndReturn(target);
  const QString saved = QStringLiteral("Saved \u2068saved.stl\u2069 (12 triangles)");
  std::optional<AccessibleEvent> told =
      p().waitForEvent([&](const AccessibleEvent& e) { return e.isAnnouncement() && e.object->name == saved; });
  ASSERT_TRUE(told) << "the result was not read out";
  // While the conversion runs the sheet itself holds the focus, not a
  // button that goes when it ends.
  expectFocusOn(kButton, QStringLiteral("Done"));
  for (const AccessibleEvent& e : p().events())
    if (e.isFocus()) {
      EXPECT_FALSE(e.object->is(kButton, QStringLiteral("Cancel"))) << *e.object;
    }
  EXPECT_TRUE(QFileInfo(target).size() > 0);
  expectFocusBeforeTold(kButton, QStringLiteral("Done"), saved);
  saveShot(s().screenshot(), QStringLiteral("atspi-export-done.png"));
}

// A choice made from a list that pops up: once the list has gone, the
// choice's box has the focus, and no item of the list still says it is
// focused.
TEST_F(ScreenReaderRoadsTest, AClosedListKeepsNoFocusedItem) {
  s().launch(models_.path(), {QStringLiteral("calibration_cube.stl")});
  ASSERT_TRUE(p().waitForFocus(kImage, QStringLiteral("3D view of calibration_cube.stl")));
  s().keys(QStringLiteral("ctrl+shift+e"));
  ASSERT_TRUE(p().waitForEvent([](const AccessibleEvent& e) {
    return e.isActivation() && e.object->name == QLatin1String("Export");
  }));
  ASSERT_TRUE(p().waitForFocused([](const Accessible& a) { return a.name == QLatin1String("Export…"); }));
  s().keys(QStringLiteral("Tab"));
  ASSERT_TRUE(p().waitForFocus(QStringLiteral("combo box"), QStringLiteral("STL (binary)")));
  s().keys(QStringLiteral("alt+Down"));
  ASSERT_TRUE(p().waitForFocus(QStringLiteral("list item"), QStringLiteral("STL (binary)")));
  s().keys(QStringLiteral("Down"));
  ASSERT_TRUE(p().waitForFocus(QStringLiteral("list item"), QStringLiteral("STL (ASCII)")));
  p().forget();
  s().keys(QStringLiteral("Return"));
  expectFocusOn(QStringLiteral("combo box"), QStringLiteral("STL (ASCII)"));
}

// The end of a batch: while it runs, the window holds the keyboard; as it
// ends, the focus goes to Start, a button of its own named so from the start
// (Stop is never renamed under the focus), and the summary is read out after
// that.
TEST_F(ScreenReaderRoadsTest, AtTheEndOfABatchTheFocusIsOnStartBeforeTheSummaryIsReadOut) {
  s().launch(models_.path(), {QStringLiteral("calibration_cube.stl")});
  ASSERT_TRUE(p().waitForFocus(kImage, QStringLiteral("3D view of calibration_cube.stl")));
  s().keys(QStringLiteral("ctrl+shift+b"));
  ASSERT_TRUE(p().waitForFocus(kButton, QStringLiteral("Choose the models folder")));
  s().keys(QStringLiteral("space"));
  ASSERT_TRUE(p().waitForFocus(kText, QStringLiteral("Directory:")));
  s().type(models_.path());
  s().keys(QStringLiteral("Return"));
  ASSERT_TRUE(p().waitForFocus(kButton, QStringLiteral("Choose the models folder")));
  // calibration_cube.stl, other.stl and broken.stl.
  ASSERT_TRUE(waitFor(
      [&] { return p().find(QStringLiteral("label"), QStringLiteral("3 models found")).has_value(); }));
  // Return presses the focused button: Shift+Tab goes round to Start first.
  s().keys(QStringLiteral("shift+Tab"));
  ASSERT_TRUE(p().waitForFocus(kButton, QStringLiteral("Start")));
  p().forget();
  s().keys(QStringLiteral("Return"));
  const QString summary =
      QStringLiteral("2 done\n1 failed\n\u2068broken.stl\u2069: The file is damaged or not a valid model.");
  ASSERT_TRUE(p().waitForEvent(
      [&](const AccessibleEvent& e) { return e.isAnnouncement() && e.object->name == summary; }))
      << "the summary was not read out";
  expectFocusOn(kButton, QStringLiteral("Start"));
  for (const AccessibleEvent& e : p().events())
    if (e.isFocus()) {
      EXPECT_FALSE(e.object->is(kButton, QStringLiteral("Stop"))) << *e.object;
    }
  expectFocusBeforeTold(kButton, QStringLiteral("Start"), summary);
  EXPECT_TRUE(QFileInfo::exists(models_.file(QStringLiteral("Quenlo Output/summary.csv"))));
  saveShot(s().screenshot(), QStringLiteral("atspi-batch-start.png"));
}

}  // namespace
}  // namespace quenlo::app
