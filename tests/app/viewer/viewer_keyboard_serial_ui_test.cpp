// Keyboard and assistive-technology use of the viewer window, driven with
// real key events (xdotool) in a real window: where focus starts, the Tab
// order, the keys that work from every stop, Reset View under reduced
// motion, and what sliders and steppers tell assistive technology.
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/app_delegate.h"
#include "app/convert/export_sheet.h"
#include "app/main_menu.h"
#include "app/viewer/document_controller.h"
#include "app/viewer/inspector_view.h"
#include "app/viewer/model_document.h"
#include "app/viewer/section_bar.h"
#include "app/viewer/viewer_toolbar.h"
#include "app/viewer/viewer_view.h"
#include "app/viewer/viewer_window.h"
#include "app/widgets/segmented_picker.h"
#include "app/windows/settings_window.h"
#include "render/viewport/model_viewport.h"
#include "render/viewport/reduce_motion.h"
#include "tests/app/app_test_support.h"
#include "tests/app/fake_platform_services.h"
#include "tests/app/viewer_test_support.h"
#include "tests/render/widget_gl_application.h"

// Each test drives one viewer window on the calibration cube, opened by the fixture and waited on
// until it is active and its scene is drawn. Keys leave through an external process and come back
// as window-system events, so press() pairs every key with a condition that shows its effect.
// Focus order is read by cycle(), which tabs from the 3D view until it returns there, and is
// compared with the stops toolbarButtons() finds and with the children of the section bar and the
// inspector. The remaining tests act on the model, camera and settings and check what the widgets
// then report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quenlo::app {
namespace {

using testing::saveShot;

using testing::runEventsUntil;
using testing::xdotool;
using Item = ViewerToolbar::Item;

// The pointer is there for its initializer, which registers the environment before main runs the
// tests. GoogleTest takes ownership of the environment, so it must not be deleted here.
const auto* const environment = ::testing::AddGlobalTestEnvironment(
    new render::testing::WidgetGlApplication("quenlo-keyboard-ui-test"));

// Adjacent literals are joined at compile time, so QUENLO_SOURCE_DIR has to expand to a string
// literal.
const char* const cubeStl = QUENLO_SOURCE_DIR "/samples/calibration_cube.stl";


// The helpers look up window, view and viewport afresh on each call, all starting from document_,
// so they are usable only after SetUp has opened the model.
class ViewerKeyboardTest : public ::testing::Test {
 protected:
  // A failed assertion here skips the test body but still runs TearDown. The order matters: a
  // window must be exposed before it can be active, and must be active before typed keys can reach
  // it.
  void SetUp() override {
    ASSERT_TRUE(testing::xdotoolInstalled());
    delegate_ = std::make_unique<AppDelegate>(fixture_.settings(), fixture_.settings().store());
    document_ = delegate_->documents().openModelFile(QString::fromUtf8(cubeStl));
    ASSERT_TRUE(document_);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window(), testing::windowWaitMs));
    window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window(), testing::windowWaitMs));
    // The model becomes ready while events run. viewport() is checked before gl(), which
    // dereferences it.
    ASSERT_TRUE(runEventsUntil([&] {
      return model().isReady() && view()->viewport() && gl()->isSceneShown();
    }));
  }
  void TearDown() override {
    // There is no delegate if SetUp stopped at the xdotool check.
    if (!delegate_) return;
    for (const QPointer<ViewerWindow>& w : delegate_->documents().windows())
      if (w) w->close();
    runEventsUntil([&] { return delegate_->documents().windows().isEmpty(); });
    // Running events by hand does not by itself carry out deleteLater(), so the deferred deletions
    // are sent here, while the delegate still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delegate_.reset();
  }

  ViewerWindow* window() { return delegate_->documents().windowOf(document_); }
  ViewerView* view() { return window()->viewOf(document_); }
  ViewerModel& model() { return document_->model(); }
  // Valid only once viewport() is non-null; SetUp waits for that on the first document, and a test
  // that opens another has to wait itself.
  render::ViewportGlView* gl() { return view()->viewport()->view(); }
  QAction* tool(Item item) { return window()->toolbar()->action(item); }

  // Types a key combination into the window through the X server and waits
  // until `arrived` holds.
  template <class Arrived>
  void press(const QString& combo, Arrived arrived) {
    // The condition should be false before the key is sent, or the wait proves nothing. A failed
    // assertion returns from press() only: the calling test is marked failed but goes on.
    const QString id = QString::number(window()->winId());
    // Both steps wait for the window manager; without them the key could go to whichever window
    // had the focus before.
    xdotool({"windowactivate", "--sync", id});
    xdotool({"windowfocus", "--sync", id});
    // Modifiers that happen to be held down are released for the key, so that only those named in
    // the combination count.
    ASSERT_EQ(xdotool({"key", "--clearmodifiers", combo}), 0) << combo.toStdString();
    ASSERT_TRUE(runEventsUntil(arrived)) << combo.toStdString();
  }

  // The stops Tab (or Shift+Tab) visits from the 3D view until it is back
  // there, the 3D view first.
  QList<QWidget*> cycle(const QString& key) {
    gl()->setFocus();
    EXPECT_TRUE(runEventsUntil([&] { return QApplication::focusWidget() == gl(); }));
    QList<QWidget*> stops{gl()};
    // The bound ends the walk if focus never comes back to the view, for example when it is caught
    // between two widgets.
    for (int i = 0; i < 100; ++i) {
      QWidget* before = QApplication::focusWidget();
      press(key, [&] { return QApplication::focusWidget() != before; });
      QWidget* now = QApplication::focusWidget();
      // The view is not appended a second time, so a full round lists it once, at index 0.
      if (!now || now == gl()) break;
      stops.append(now);
    }
    return stops;
  }

  // The toolbar's stops in reading order: the view-mode picker's selected
  // segment (a radio group has one stop), then the buttons.
  QList<QWidget*> toolbarButtons() {
    SegmentedPicker* modes = window()->toolbar()->viewModePicker();
    QList<QWidget*> buttons{modes->segment(modes->selectedIndex())};
    // The outer loop fixes the order, whatever order findChildren() returns the buttons in. A
    // button is recognised by its default action, and hidden ones are left out because Tab cannot
    // reach them.
    for (Item i : {Item::measure, Item::section, Item::resetView, Item::exportModel, Item::inspector})
      for (QToolButton* b : window()->toolbar()->findChildren<QToolButton*>())
        if (b->defaultAction() == tool(i) && b->isVisible()) buttons.append(b);
    return buttons;
  }

  // Declared before delegate_, which is built on these settings, and so destroyed after it.
  testing::SettingsFixture fixture_;
  std::unique_ptr<AppDelegate> delegate_;
  ModelDocument* document_ = nullptr;
};

TEST_F(ViewerKeyboardTest, FocusStartsOnTheViewAndTabCyclesInReadingOrder) {
  // A new window starts on the 3D view, which shows that it has the focus.
  ASSERT_TRUE(runEventsUntil([&] { return QApplication::focusWidget() == gl(); }));
  saveShot(window(), QStringLiteral("keyboard-view-focused.png"));
  // The focus frame is looked for on the outermost pixels, at the middle of the left edge and of
  // the bottom edge. Positions come from the image's own size, which can differ from the widget's
  // on a scaled display.
  const QImage frame = gl()->grabFramebuffer();
  const QColor highlight = gl()->palette().color(QPalette::Highlight);
  EXPECT_EQ(frame.pixelColor(0, frame.height() / 2).rgb(), highlight.rgb());
  EXPECT_EQ(frame.pixelColor(frame.width() / 2, frame.height() - 1).rgb(), highlight.rgb());

  auto* tabBar = window()->findChild<QTabBar*>();
  ASSERT_TRUE(tabBar);
  const QList<QWidget*> toolbar = toolbarButtons();
  // One stop for the view-mode picker and one for each of the five actions.
  ASSERT_EQ(toolbar.size(), 6);
  InspectorView* inspector = view()->inspector();

  // Without a tool, then with the section bar open.
  for (bool section : {false, true}) {
    SCOPED_TRACE(section ? "section bar open" : "no tool");
    if (section) press(QStringLiteral("ctrl+alt+x"), [&] { return view()->sectionBar()->isVisible(); });
    const QList<QWidget*> forward = cycle(QStringLiteral("Tab"));
    // Index 0 is the view and 1 to 6 are the toolbar, so more than seven stops means at least one
    // lies beyond the toolbar.
    ASSERT_GT(forward.size(), 7);
    EXPECT_EQ(forward.mid(1, 6), toolbar);
    qsizetype at = 7;
    if (section) {
      // The section bar's stops must directly follow the toolbar's: the walk ends at the first
      // widget outside the bar, and the rest has to belong to the inspector.
      const qsizetype barStart = at;
      while (at < forward.size() && view()->sectionBar()->isAncestorOf(forward[at])) ++at;
      EXPECT_GE(at - barStart, 3);
      EXPECT_TRUE(forward.mid(barStart, at - barStart).contains(view()->sectionBar()->slider()));
    }
    const qsizetype inspectorStart = at;
    while (at < forward.size() && inspector->isAncestorOf(forward[at])) ++at;
    // The message is built only on failure, when `at` is still a valid index into the list.
    EXPECT_EQ(at, forward.size()) << "a stop after the inspector: "
                                  << forward.value(at)->metaObject()->className();
    const QList<QWidget*> inInspector = forward.mid(inspectorStart);
    EXPECT_TRUE(inInspector.contains(inspector->infillSlider()));
    for (QWidget* w : forward) {
      EXPECT_TRUE(w->isVisible()) << w->metaObject()->className();
      EXPECT_NE(w, tabBar);
      EXPECT_FALSE(qobject_cast<QScrollArea*>(w)) << "a scroll area is a stop";
    }
    if (section) {
      saveShot(window(), QStringLiteral("keyboard-section-cycle.png"));
      // Focus is given with the reason a Tab press would have, so the picture shows keyboard
      // focus. Moving it here does not disturb the next round, because cycle() first puts it back
      // on the view.
      toolbar[1]->setFocus(Qt::TabFocusReason);
      saveShot(window(), QStringLiteral("keyboard-toolbar-focus.png"));
      view()->sectionBar()->slider()->setFocus(Qt::TabFocusReason);
      saveShot(window(), QStringLiteral("keyboard-section-slider-focus.png"));
    }

    // Shift+Tab visits the same stops backwards.
    const QList<QWidget*> backward = cycle(QStringLiteral("shift+Tab"));
    // The view stays first and the others are turned round: view, a, b, c becomes view, c, b, a.
    QList<QWidget*> reversed{forward.first()};
    for (qsizetype i = forward.size() - 1; i > 0; --i) reversed.append(forward[i]);
    EXPECT_EQ(backward, reversed);
  }
}

TEST_F(ViewerKeyboardTest, ANewTabStartsOnItsViewAndTheTabBarTakesNoFocus) {
  testing::TemporaryFolder folder;
  const QString second = folder.file("second.stl");
  ASSERT_TRUE(QFile::copy(QString::fromUtf8(cubeStl), second));
  ModelDocument* other = delegate_->documents().openModelFile(second);
  ASSERT_TRUE(other);
  // Both documents share one window, so the second is a tab beside the first.
  ASSERT_EQ(delegate_->documents().windowOf(other), window());
  ViewerView* otherView = window()->viewOf(other);
  // The second document's viewport may not exist yet, so it is tested before its view is compared
  // with the focus.
  ASSERT_TRUE(runEventsUntil([&] {
    return otherView->viewport() && QApplication::focusWidget() == otherView->viewport()->view();
  }));
  auto* tabBar = window()->findChild<QTabBar*>();
  // The bar has to be visible here, since a hidden one could not take focus and the loop below
  // would show nothing.
  ASSERT_TRUE(tabBar && tabBar->isVisible());

  // Tab and Shift+Tab go round without the tab bar.
  QWidget* otherGl = otherView->viewport()->view();
  for (const char* key : {"Tab", "shift+Tab"}) {
    // Each direction starts on the second view and should end there again. If 40 presses are not
    // enough, the check after the loop fails.
    for (int i = 0; i < 40; ++i) {
      QWidget* before = QApplication::focusWidget();
      press(QString::fromLatin1(key), [&] { return QApplication::focusWidget() != before; });
      ASSERT_NE(QApplication::focusWidget(), tabBar) << key;
      if (QApplication::focusWidget() == otherGl) break;
    }
    EXPECT_EQ(QApplication::focusWidget(), otherGl) << key;
  }
  // Back on the first tab, the keyboard is on its view.
  tabBar->setCurrentIndex(0);
  EXPECT_TRUE(runEventsUntil([&] { return QApplication::focusWidget() == gl(); }));
}

TEST_F(ViewerKeyboardTest, EscapeAndToolKeysWorkFromEveryStop) {
  // The section tool is on before the stops are gathered, so the section bar's own controls are
  // among them.
  press(QStringLiteral("ctrl+alt+x"), [&] { return model().tool() == ViewerTool::section; });
  const QList<QWidget*> stops = cycle(QStringLiteral("Tab"));
  for (QWidget* stop : stops) {
    SCOPED_TRACE(stop->metaObject()->className() + std::string(" ") + stop->accessibleName().toStdString());
    // Each round ends with no tool. The section tool is turned on again first, because a control
    // in a hidden section bar could not take the focus.
    if (model().tool() != ViewerTool::section)
      press(QStringLiteral("ctrl+alt+x"), [&] { return model().tool() == ViewerTool::section; });
    stop->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(runEventsUntil([&] { return QApplication::focusWidget() == stop; }));
    press(QStringLiteral("Escape"), [&] { return model().tool() == ViewerTool::none; });
    // Measuring is reached from where the keyboard was.
    press(QStringLiteral("ctrl+alt+m"), [&] { return model().tool() == ViewerTool::measure; });
    // Pressed from wherever measuring left the focus, which need not be the stop this round began
    // with.
    press(QStringLiteral("Escape"), [&] { return model().tool() == ViewerTool::none; });
  }
  // The 3D view's own keys after all that.
  gl()->setFocus();
  const render::CameraPose before = model().controller()->pose();
  press(QStringLiteral("Left"), [&] { return !(model().controller()->pose() == before); });
}

TEST_F(ViewerKeyboardTest, ResetViewJumpsHomeWhenMotionIsReduced) {
  render::ViewportController& camera = *model().controller();
  // Home is measured, not written down: the pose read right after this reset is what each road
  // below must reach.
  camera.resetView(false);
  const render::CameraPose home = camera.pose();
  int asked = 0;
  bool reduce = true;
  // The provider counts how often it is asked and reads `reduce` by reference, so the wish can be
  // changed later in the test. It is declared after both variables, and so is gone before they
  // are.
  const render::ScopedReduceMotion provider([&] {
    ++asked;
    return reduce;
  });
  struct Road {
    const char* what;
    std::function<void()> reset;
  };
  // The first two roads trigger an action directly and return at once; the two keys go through the
  // X server and wait until the pose is home.
  const Road roads[] = {
      {"toolbar", [&] { tool(Item::resetView)->trigger(); }},
      {"menu", [&] { delegate_->menu().action(Command::resetView)->trigger(); }},
      {"Home key", [&] { press(QStringLiteral("Home"), [&] { return camera.pose() == home; }); }},
      {"0 key", [&] { press(QStringLiteral("0"), [&] { return camera.pose() == home; }); }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    // Home and 0 are typed as keys, so the view needs the focus for them to reach it.
    gl()->setFocus();
    // The camera has to leave home first, or a reset that did nothing would pass.
    camera.rotateBy(40, 12);
    ASSERT_FALSE(camera.pose() == home);
    // Read before the reset, because a key road runs events and may already draw the new frame
    // while it waits.
    const int frames = gl()->framesEncoded();
    const int askedBefore = asked;
    road.reset();
    // A higher count shows that this road consulted the wish and did not jump for some other
    // reason.
    EXPECT_GT(asked, askedBefore);
    EXPECT_FALSE(camera.animation().has_value());
    EXPECT_TRUE(camera.pose() == home);
    // The next frame drawn is the home view.
    ASSERT_TRUE(runEventsUntil([&] { return gl()->framesEncoded() > frames; }));
    EXPECT_TRUE(camera.pose() == home);
    EXPECT_FALSE(gl()->isAnimating());
  }
  // Without the wish, the same command animates.
  reduce = false;
  // The counterpart to the loop: with the same provider answering false, an animation starts, so
  // its absence above comes from the wish.
  camera.rotateBy(40, 12);
  tool(Item::resetView)->trigger();
  EXPECT_TRUE(camera.animation().has_value());
}

TEST_F(ViewerKeyboardTest, SlidersAndSteppersTellTheValueTheyShow) {
  core::FilamentSettings filament = fixture_.settings().filament();
  filament.infillPercent = 20;
  // One stored value feeds two rows of the table, the inspector's slider and the settings window's
  // stepper, so both must report 20%.
  fixture_.settings().setFilament(filament);
  model().setTool(ViewerTool::section);
  model().setSectionAxis(mesh::ModelAxis::z);
  model().setSectionFraction(0.25);
  ExportSheet* sheet =
      ExportSheet::present(model(), document_->actions(), fixture_.settings(), window());
  ASSERT_TRUE(sheet);
  // The slider counts in steps of five percent while assistive technology is told percent: 10
  // reads as 50%, and the reported range of 5 to 95 is steps 1 to 19.
  sheet->keepSlider()->setValue(10);
  SettingsWindow settings(fixture_.settings(), nullptr, QUrl(QStringLiteral("https://quenlo.org/")));
  settings.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings, testing::windowWaitMs));
  runEventsUntil([&] { return view()->sectionBar()->isVisible(); });

  // The section axis is z, so the plane's range is 0 to this height, and the fraction 0.25 set
  // above puts it at a quarter of it.
  const double cubeHeight = model().printReport()->sizeMm.z;
  struct Row {
    const char* where;
    QWidget* widget;
    QString name;
    QString value;
    double current, minimum, maximum;
  };
  const Row rows[] = {
      {"inspector infill", view()->inspector()->infillSlider(), "Infill", "20%", 20, 0, 100},
      {"export keep", sheet->keepSlider(), "Keep", "50%", 50, 5, 95},
      {"section plane", view()->sectionBar()->slider(), "Plane position", {}, cubeHeight / 4, 0,
       cubeHeight},
      {"settings infill", settings.infillStepper(), "Infill", "20%", 20, 0, 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.where);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(row.widget);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text(QAccessible::Name), row.name);
    // An empty value marks the section row, whose text depends on locale and unit and is checked
    // after the loop.
    if (!row.value.isEmpty()) {
      EXPECT_EQ(a->text(QAccessible::Value), row.value);
    }
    QAccessibleValueInterface* v = a->valueInterface();
    ASSERT_TRUE(v);
    EXPECT_NEAR(v->currentValue().toDouble(), row.current, 1e-3);
    EXPECT_NEAR(v->minimumValue().toDouble(), row.minimum, 1e-3);
    EXPECT_NEAR(v->maximumValue().toDouble(), row.maximum, 1e-3);
  }
  // The section slider says the position its label shows, in the unit shown.
  QAccessibleInterface* plane = QAccessible::queryAccessibleInterface(view()->sectionBar()->slider());
  const QString shown = plane->text(QAccessible::Value);
  // The number is formatted as the default locale writes it, with two decimals: a height of 20
  // would give 5.00 or 5,00.
  EXPECT_TRUE(shown.contains(QLocale().toString(cubeHeight / 4, 'f', 2))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("mm"))) << shown.toStdString();

  // Setting a value through the interface moves to the nearest step.
  QAccessible::queryAccessibleInterface(sheet->keepSlider())->valueInterface()->setCurrentValue(72.0);
  // 72 divided by 5 is 14.4, which rounds to step 14 and so reads back as 70%, not as the 72 that
  // was asked for.
  EXPECT_EQ(sheet->keepSlider()->value(), 14);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(sheet->keepSlider())->text(QAccessible::Value),
            QStringLiteral("70%"));

  // The sheet's axis picker shares its row with the size field: named by
  // what it picks, its value the axis shown.
  QAccessibleInterface* axis = QAccessible::queryAccessibleInterface(sheet->axisPicker());
  ASSERT_TRUE(axis);
  EXPECT_EQ(axis->role(), QAccessible::ComboBox);
  EXPECT_EQ(axis->text(QAccessible::Name), QStringLiteral("Axis"));
  EXPECT_EQ(axis->text(QAccessible::Value), sheet->axisPicker()->currentText());
  sheet->close();
}

}  // namespace
}  // namespace quenlo::app
