// What a screen reader receives from the real quenlo executable while it
// is driven by the keyboard: focus and window activation after dialogs,
// tab switching, radio groups and tool bars, read over the accessibility
// bus (AT-SPI) from another process, as a screen reader reads them.
//
// Every test runs in a session of its own (tests/app/atspi_session.h): its
// own display with a window manager, session bus, accessibility bus and
// registry; keys and clicks go through the X server (xdotool, XTEST).
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

#include "tests/app/app_test_support.h"
#include "tests/app/atspi_session.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quenlo::app {
namespace {

using testing::Accessible;
using testing::AccessibleEvent;
using testing::AtspiSession;
using testing::saveShot;
using testing::TemporaryFolder;
using testing::waitFor;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment(false));

const char* const cubeStl = QUENLO_SOURCE_DIR "/samples/calibration_cube.stl";

bool isShowing(const Accessible& a) { return a.isShowing(); }

class QuenloFocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<AtspiSession>();
    session_->start();
    if (HasFatalFailure()) return;
    QFile::copy(QString::fromUtf8(cubeStl), models_.file(QStringLiteral("calibration_cube.stl")));
    QFile::copy(QString::fromUtf8(cubeStl), models_.file(QStringLiteral("other.stl")));
    QFile broken(models_.file(QStringLiteral("broken.stl")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // An ASCII STL cut inside its first facet.
    broken.write("solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0\n");
  }

  AtspiSession& s() { return *session_; }
  testing::AtspiProbe& p() { return session_->probe(); }
  void shot(const QString& name) { saveShot(s().screenshot(), name); }

  // The object of the first window activation, or focus event, since the
  // last forget() whose object passes `test`.
  template <class Test>
  std::optional<Accessible> activation(Test test) {
    const std::optional<AccessibleEvent> e =
        p().waitForEvent([&](const AccessibleEvent& e) { return e.isActivation() && test(*e.object); });
    return e ? e->object : std::nullopt;
  }
  template <class Test>
  std::optional<Accessible> focusEvent(Test test) {
    const std::optional<AccessibleEvent> e =
        p().waitForEvent([&](const AccessibleEvent& e) { return e.isFocus() && test(*e.object); });
    return e ? e->object : std::nullopt;
  }

  // No focus event since the last forget() went to something not on show.
  void expectNoHiddenFocus() {
    for (const AccessibleEvent& e : p().events())
      if (e.isFocus()) {
        EXPECT_TRUE(isShowing(*e.object)) << *e.object;
      }
  }

  std::unique_ptr<AtspiSession> session_;
  TemporaryFolder models_;
};

const QString kImage = QStringLiteral("image");
const QString kRadio = QStringLiteral("radio button");

TEST_F(QuenloFocusTest, TheOpenDialogGivesTheWindowBackItsFocusWhetherAcceptedOrCancelled) {
  s().launch(models_.path(), {QStringLiteral("calibration_cube.stl")});
  ASSERT_TRUE(p().waitForFocus(kImage, QStringLiteral("3D view of calibration_cube.stl")));

  // Cancelled.
  p().forget();
  s().keys(QStringLiteral("ctrl+o"));
  ASSERT_TRUE(p().waitForFocus(QStringLiteral("text"), QStringLiteral("File name:")));
  p().forget();
  s().keys(QStringLiteral("Escape"));
  EXPECT_TRUE(activation([](const Accessible& a) { return a.role == QLatin1String("frame"); }));
  std::optional<Accessible> view = p().waitForFocus(kImage, QStringLiteral("3D view of calibration_cube.stl"));
  ASSERT_TRUE(view);
  EXPECT_TRUE(isShowing(*view)) << *view;

  // Accepted with a typed path and Return, while the name completer is up:
  // the model opens as a new tab, the window is active again and its new 3D
  // view has the focus.
  p().forget();
  s().keys(QStringLiteral("ctrl+o"));
  ASSERT_TRUE(p().waitForFocus(QStringLiteral("text"), QStringLiteral("File name:")));
  p().forget();
  s().type(models_.file(QStringLiteral("other.stl")));
  s().keys(QStringLiteral("Return"));
  EXPECT_TRUE(activation([](const Accessible& a) { return a.role == QLatin1String("frame"); }));
  view = p().waitForFocus(kImage, QStringLiteral("3D view of other.stl"));
  ASSERT_TRUE(view);
  std::optional<Accessible> focused =
      p().waitForFocused([](const Accessible& a) { return a.name == QLatin1String("3D view of other.stl"); });
  ASSERT_TRUE(focused);
  EXPECT_TRUE(isShowing(*focused)) << *focused;
  expectNoHiddenFocus();
  shot(QStringLiteral("atspi-open-accepted.png"));

  // Keys act on what is shown: Tab goes on to the view-mode picker's
  // selected segment, and the focus event says so.
  p().forget();
  s().keys(QStringLiteral("Tab"));
  std::optional<Accessible> solid = p().waitForFocus(kRadio, QStringLiteral("Solid"));
  ASSERT_TRUE(solid);
  EXPECT_TRUE(isShowing(*solid)) << *solid;
}

TEST_F(QuenloFocusTest, TheFolderDialogOfTheBatchWindowGivesItBackItsFocus) {
  s().launch(models_.path(), {QStringLiteral("calibration_cube.stl")});
  ASSERT_TRUE(p().waitForFocus(kImage, QStringLiteral("3D view of calibration_cube.stl")));
  p().forget();
  s().keys(QStringLiteral("ctrl+shift+b"));
  ASSERT_TRUE(activation([](const Accessible& a) { return a.name == QLatin1String("Batch Convert"); }));

  for (const bool accept : {false, true}) {
    SCOPED_TRACE(accept ? "accepted" : "cancelled");
    std::optional<Accessible> choose =
        p().find(QStringLiteral("push button"), QStringLiteral("Choose the models folder"));
    ASSERT_TRUE(choose);
    p().forget();
    s().click(choose->extents);
    ASSERT_TRUE(p().waitForFocus(QStringLiteral("text"), QStringLiteral("Directory:")));
    p().forget();
    if (accept) {
      s().type(models_.path());
      s().keys(QStringLiteral("Return"));
    } else {
      s().keys(QStringLiteral("Escape"));
    }
    EXPECT_TRUE(activation([](const Accessible& a) { return a.name == QLatin1String("Batch Convert"); }));
    std::optional<Accessible> back = focusEvent(isShowing);
    ASSERT_TRUE(back);
    std::optional<Accessible> focused = p().waitForFocused(isShowing);
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->name, back->name);
    expectNoHiddenFocus();
  }
  // The accepted folder was taken: its three files are counted.
  EXPECT_TRUE(waitFor([&] { return p().find(QStringLiteral("label"), QStringLiteral("3 models found")).has_value(); }));
  shot(QStringLiteral("atspi-batch-folder-accepted.png"));
}

// The save dialogs: Save Image over the viewer window, and Export… over
// the export sheet; a typed name accepted with Return writes the file, and
// the window under the dialog has the focus again.
TEST_F(QuenloFocusTest, SaveDialogsGiveTheirWindowBackItsFocus) {
  s().launch(models_.path(), {QStringLiteral("calibration_cube.stl")});
  ASSERT_TRUE(p().waitForFocus(kImage, QStringLiteral("3D view of calibration_cube.stl")));

  // Save Image, from the 3D view.
  p().forget();
  s().keys(QStringLiteral("ctrl+alt+s"));
  ASSERT_TRUE(p().waitForFocus(QStringLiteral("text"), QStringLiteral("File name:")));
  p().forget();
  const QString image = models_.file(QStringLiteral("view.png"));
  s().type(image);
  s().keys(QStringLiteral("Return"));
  EXPECT_TRUE(activation([](const Accessible& a) { return a.role == QLatin1String("frame"); }));
  std::optional<Accessible> view = p().waitForFocus(kImage, QStringLiteral("3D view of calibration_cube.stl"));
  ASSERT_TRUE(view);
  EXPECT_TRUE(isShowing(*view)) << *view;
  EXPECT_TRUE(waitFor([&] { return QFileInfo(image).size() > 0; }));
  expectNoHiddenFocus();

  // The export sheet's save dialog.
  p().forget();
  s().keys(QStringLiteral("ctrl+shift+e"));
  ASSERT_TRUE(activation([](const Accessible& a) { return a.name == QLatin1String("Export"); }));
  std::optional<Accessible> exportButton = p().find(QStringLiteral("push button"), QStringLiteral("Export…"));
  ASSERT_TRUE(exportButton);
  p().forget();
  s().click(exportButton->extents);
  ASSERT_TRUE(p().waitForFocus(QStringLiteral("text"), QStringLiteral("File name:")));
  p().forget();
  const QString exported = models_.file(QStringLiteral("exported.stl"));
  s().type(exported);
  s().keys(QStringLiteral("Return"));
  EXPECT_TRUE(activation([](const Accessible& a) { return a.name == QLatin1String("Export"); }));
  std::optional<Accessible> back = focusEvent(isShowing);
  ASSERT_TRUE(back);
  std::optional<Accessible> focused = p().waitForFocused(isShowing);
  ASSERT_TRUE(focused);
  EXPECT_TRUE(waitFor([&] { return QFileInfo(exported).size() > 0; }));
  expectNoHiddenFocus();
  shot(QStringLiteral("atspi-export-saved.png"));
}

TEST_F(QuenloFocusTest, SwitchingTabsFocusesTheFailurePanelOrTheViewFromAnywhere) {
  s().launch(models_.path(), {QStringLiteral("calibration_cube.stl"), QStringLiteral("broken.stl")});
  // The failed file's tab comes up last: its failure panel has the focus,
  // named by the title and described by the message.
  const QString panel = QStringLiteral("panel");
  // The name isolated in its sentence (U+2068 ... U+2069).
  const QString title = QStringLiteral("\u201C\u2068broken.stl\u2069\u201D is damaged");
  std::optional<Accessible> failure = p().waitForFocus(panel, title);
  ASSERT_TRUE(failure);
  EXPECT_TRUE(isShowing(*failure)) << *failure;
  EXPECT_TRUE(failure->description.startsWith(QLatin1String("The file could not be read"))) << failure->description.toStdString();
  EXPECT_TRUE(failure->has("focusable"));
  shot(QStringLiteral("atspi-failure-panel-focused.png"));

  const QList<std::pair<QString, std::pair<QString, QString>>> steps = {
      {QStringLiteral("ctrl+Tab"), {kImage, QStringLiteral("3D view of calibration_cube.stl")}},
      {QStringLiteral("ctrl+Tab"), {panel, title}},
      {QStringLiteral("ctrl+shift+Tab"), {kImage, QStringLiteral("3D view of calibration_cube.stl")}},
      {QStringLiteral("ctrl+shift+Tab"), {panel, title}},
  };
  for (const auto& [key, target] : steps) {
    SCOPED_TRACE(key.toStdString() + " to " + target.second.toStdString());
    p().forget();
    s().keys(key);
    std::optional<Accessible> now = p().waitForFocus(target.first, target.second);
    ASSERT_TRUE(now);
    EXPECT_TRUE(isShowing(*now)) << *now;
    expectNoHiddenFocus();
  }
  // The failed file's 3D view is never on show, and never announced.
  std::optional<Accessible> hiddenView = p().find(kImage, QStringLiteral("3D view of broken.stl"));
  EXPECT_FALSE(hiddenView);

  // From a toolbar button: Shift+Tab from the panel leaves the tab for the
  // toolbar (Inspector, a toggle, is its last stop); Ctrl+Tab still
  // switches tabs.
  p().forget();
  s().keys(QStringLiteral("shift+Tab"));
  std::optional<Accessible> button =
      focusEvent([](const Accessible& a) { return a.name == QLatin1String("Inspector") && a.has("checked"); });
  ASSERT_TRUE(button);
  p().forget();
  s().keys(QStringLiteral("ctrl+Tab"));
  std::optional<Accessible> view = p().waitForFocus(kImage, QStringLiteral("3D view of calibration_cube.stl"));
  ASSERT_TRUE(view);
  expectNoHiddenFocus();
}

TEST_F(QuenloFocusTest, SegmentedChoicesAreRadioGroupsAndBarsAreToolBars) {
  s().launch(models_.path(), {QStringLiteral("calibration_cube.stl")});
  ASSERT_TRUE(p().waitForFocus(kImage, QStringLiteral("3D view of calibration_cube.stl")));
  const QString toolBar = QStringLiteral("tool bar");
  EXPECT_TRUE(p().find(toolBar, QStringLiteral("Toolbar")));

  // The measure bar is a tool bar, not a window.
  s().keys(QStringLiteral("ctrl+alt+m"));
  ASSERT_TRUE(waitFor([&] { return p().find(toolBar, QStringLiteral("Measure")).has_value(); }));
  EXPECT_FALSE(p().find(QStringLiteral("frame"), QStringLiteral("Measure")));

  // So is the section bar, whose axis choice is a radio group: Tab from the
  // 3D view reaches the selected axis (past the toolbar's stops) and no
  // other; Right selects and focuses the next axis.
  s().keys(QStringLiteral("ctrl+alt+x"));
  ASSERT_TRUE(waitFor([&] { return p().find(toolBar, QStringLiteral("Section")).has_value(); }));
  EXPECT_FALSE(p().find(QStringLiteral("frame"), QStringLiteral("Section")));
  const QList<Accessible> axes = p().children(QStringLiteral("panel"), QStringLiteral("Axis"));
  ASSERT_EQ(axes.size(), 3);
  int checked = -1;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(axes[i].role, kRadio) << axes[i];
    if (axes[i].has("checked")) checked = i;
  }
  ASSERT_GE(checked, 0);
  p().forget();
  std::optional<Accessible> axis;
  for (int i = 0; i < 20 && !axis; ++i) {
    s().keys(QStringLiteral("Tab"));
    std::optional<Accessible> now = focusEvent([](const Accessible&) { return true; });
    ASSERT_TRUE(now);
    const bool onAxis = now->role == kRadio && (now->name == axes[0].name || now->name == axes[1].name ||
                                                now->name == axes[2].name);
    EXPECT_TRUE(!onAxis || now->name == axes[checked].name) << "Tab stopped on an unselected axis: " << *now;
    if (onAxis) axis = now;
    p().forget();
  }
  ASSERT_TRUE(axis);
  const int next = (checked + 1) % 3;
  s().keys(QStringLiteral("Right"));
  ASSERT_TRUE(p().waitForFocus(kRadio, axes[next].name));
  ASSERT_TRUE(waitFor([&] {
    std::optional<Accessible> now = p().find(kRadio, axes[next].name);
    return now && now->has("checked");
  }));
  shot(QStringLiteral("atspi-section-axis-focused.png"));
  s().keys(QStringLiteral("Escape"));
  ASSERT_TRUE(waitFor([&] { return !p().find(toolBar, QStringLiteral("Section")).has_value(); }));

  // The view mode: a grouping of three radio buttons, Solid checked.
  const QList<Accessible> modes = p().children(QStringLiteral("panel"), QStringLiteral("View"));
  ASSERT_EQ(modes.size(), 3);
  const QStringList names{QStringLiteral("Solid"), QStringLiteral("Wireframe"), QStringLiteral("X-Ray")};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(modes[i].is(kRadio, names[i])) << modes[i];
    EXPECT_EQ(modes[i].has("checked"), i == 0) << modes[i];
  }
  // The bar took the focus with it to the 3D view. Tab lands on the
  // selected segment; Right selects and focuses the next; back on the 3D
  // view, Tab lands on the new selection.
  p().forget();
  std::optional<Accessible> view = p().waitForFocused([](const Accessible& a) { return a.role == kImage; });
  ASSERT_TRUE(view);
  s().keys(QStringLiteral("Tab"));
  ASSERT_TRUE(p().waitForFocus(kRadio, QStringLiteral("Solid")));
  p().forget();
  s().keys(QStringLiteral("Right"));
  ASSERT_TRUE(p().waitForFocus(kRadio, QStringLiteral("Wireframe")));
  ASSERT_TRUE(waitFor([&] {
    std::optional<Accessible> now = p().find(kRadio, QStringLiteral("Wireframe"));
    return now && now->has("checked");
  }));
  EXPECT_FALSE(p().find(kRadio, QStringLiteral("Solid"))->has("checked"));
  p().forget();
  s().keys(QStringLiteral("shift+Tab"));
  ASSERT_TRUE(p().waitForFocus(kImage, QStringLiteral("3D view of calibration_cube.stl")));
  p().forget();
  s().keys(QStringLiteral("Tab"));
  ASSERT_TRUE(p().waitForFocus(kRadio, QStringLiteral("Wireframe")));
  // Left from the first segment wraps to the last.
  s().keys(QStringLiteral("Left"));
  ASSERT_TRUE(p().waitForFocus(kRadio, QStringLiteral("Solid")));
  p().forget();
  s().keys(QStringLiteral("Left"));
  ASSERT_TRUE(p().waitForFocus(kRadio, QStringLiteral("X-Ray")));
  ASSERT_TRUE(waitFor([&] {
    std::optional<Accessible> now = p().find(kRadio, QStringLiteral("X-Ray"));
    return now && now->has("checked");
  }));
  shot(QStringLiteral("atspi-view-mode-focused.png"));
}

}  // namespace
}  // namespace quenlo::app
