// The wheel guard with the real wheel and real keys (xdotool): a form in a
// scroll area, and the Settings window, whose every picker, stepper and
// field changes no stored setting under the wheel until the user clicks or
// Tabs into it.
#include "app/widgets/wheel_guard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

#include "app/base/app_settings.h"
#include "app/windows/settings_window.h"
#include "tests/app/app_test_support.h"
#include "tests/app/wheel_test_support.h"

// The session bus library keeps a buffer until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quenlo::app {
namespace {

using testing::clickInto;
using testing::focusWindow;
using testing::pressKeys;
using testing::runEventsUntil;
using testing::storedValues;
using testing::tabInto;
using testing::turnWheelOver;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment(true));

// A form taller than its window, in a scroll area: a picker first, so the
// window would start on it, then a check box, a slider, a spin box, a text
// field and a button.
class GuardedForm : public QWidget {
 public:
  GuardedForm() {
    auto* outer = new QVBoxLayout(this);
    area = new QScrollArea(this);
    area->setWidgetResizable(true);
    area->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(area);
    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    picker = new QComboBox(form);
    picker->addItems({"one", "two", "three", "four"});
    picker->setCurrentIndex(1);
    box = new QCheckBox(QStringLiteral("A box"), form);
    slider = new QSlider(Qt::Horizontal, form);
    slider->setRange(0, 100);
    slider->setValue(50);
    stepper = new QSpinBox(form);
    stepper->setRange(0, 100);
    stepper->setValue(50);
    field = new QLineEdit(QStringLiteral("12"), form);
    button = new QPushButton(QStringLiteral("Go"), form);
    for (QWidget* w : std::initializer_list<QWidget*>{picker, box, slider, stepper, field, button}) {
      column->addWidget(w);
      column->addSpacing(160);
    }
    area->setWidget(form);
    guardWheel(form);
    resize(320, 260);
  }

  QVariantList values() const { return {picker->currentIndex(), slider->value(), stepper->value(), field->text()}; }

  QScrollArea* area;
  QComboBox* picker;
  QCheckBox* box;
  QSlider* slider;
  QSpinBox* stepper;
  QLineEdit* field;
  QPushButton* button;
};

TEST(WheelGuard, AFormStartsOffTheWheelAndScrollsUntilTheUserChoosesAControl) {
  ASSERT_TRUE(testing::xdotoolInstalled());
  GuardedForm w;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, testing::windowWaitMs));
  ASSERT_TRUE(focusWindow(&w));
  // Qt would start on the picker, the first control in Tab order.
  EXPECT_EQ(QApplication::focusWidget(), w.box);

  QScrollBar* bar = w.area->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  const QVariantList before = w.values();
  struct Control {
    const char* name;
    QWidget* widget;
  };
  const Control controls[] = {{"picker", w.picker}, {"slider", w.slider}, {"spin box", w.stepper},
                              {"text field", w.field}};
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    w.area->ensureWidgetVisible(c.widget);
    const int start = bar->value();
    turnWheelOver(c.widget, start == bar->maximum());
    EXPECT_TRUE(runEventsUntil([&] { return bar->value() != start; })) << "the form scrolls";
    EXPECT_EQ(w.values(), before);
    EXPECT_FALSE(c.widget->hasFocus()) << "the wheel gives no focus";
  }

  // Focus from code is no choice of the user's.
  w.stepper->setFocus(Qt::OtherFocusReason);
  w.area->ensureWidgetVisible(w.stepper);
  turnWheelOver(w.stepper, true);
  EXPECT_EQ(w.values(), before);

  // A click, or Tab, and the control takes the wheel; once the focus moves
  // on, it refuses it again.
  w.area->ensureWidgetVisible(w.picker);
  ASSERT_TRUE(clickInto(w.picker));
  turnWheelOver(w.picker, false);
  EXPECT_EQ(w.picker->currentIndex(), 2);
  ASSERT_TRUE(tabInto(w.stepper));
  turnWheelOver(w.stepper, true);
  EXPECT_EQ(w.stepper->value(), 51);
  pressKeys(&w, QStringLiteral("Tab"));
  ASSERT_TRUE(runEventsUntil([&] { return w.field->hasFocus(); }));
  w.area->ensureWidgetVisible(w.stepper);
  turnWheelOver(w.stepper, true);
  EXPECT_EQ(w.stepper->value(), 51);
  ASSERT_TRUE(tabInto(w.slider));
  turnWheelOver(w.slider, true);
  EXPECT_NE(w.slider->value(), 50);

  // Closed, another window used meanwhile, and shown again: the window
  // starts off the wheel once more, and the control the user had chosen
  // refuses the wheel.
  w.picker->setFocus(Qt::MouseFocusReason);
  w.hide();
  QPushButton other(QStringLiteral("Another window"));
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, testing::windowWaitMs));
  ASSERT_TRUE(focusWindow(&other));
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, testing::windowWaitMs));
  ASSERT_TRUE(focusWindow(&w));
  ASSERT_TRUE(runEventsUntil([&] { return QApplication::focusWidget() != nullptr; }));
  EXPECT_EQ(QApplication::focusWidget(), w.box);
  const int index = w.picker->currentIndex();
  w.area->ensureWidgetVisible(w.picker);
  turnWheelOver(w.picker, true);
  EXPECT_EQ(w.picker->currentIndex(), index);
}

class SettingsWheelTest : public ::testing::Test {
 protected:
  SettingsWheelTest()
      : settings_(std::make_unique<QSettings>(folder_.file("settings.ini"), QSettings::IniFormat)) {}

  testing::TemporaryFolder folder_;
  AppSettings settings_;
};

// The grid: the wheel over every picker, the stepper and the price field,
// the way that would change each, changes no stored setting; then the user clicks or Tabs into
// each, and the wheel changes the setting of the pickers and the stepper
// (a text field ignores the wheel).
TEST_F(SettingsWheelTest, TheWheelChangesNoSettingUntilTheUserChoosesTheControl) {
  ASSERT_TRUE(testing::xdotoolInstalled());
  settings_.setDisplayUnit(core::DisplayUnit::millimeter);
  SettingsWindow w(settings_, nullptr, QUrl(QStringLiteral("https://quenlo.org/")));
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, testing::windowWaitMs));
  ASSERT_TRUE(focusWindow(&w));
  // Not on the Units picker, the first control: on the first check box.
  EXPECT_EQ(QApplication::focusWidget(), w.fileColorsToggle());
  testing::saveShot(&w, QStringLiteral("settings-first-focus.png"));

  struct Control {
    const char* name;
    QWidget* widget;
    const char* key;  // the setting a chosen control's wheel changes; none for a text field
    bool byTab;
  };
  const Control controls[] = {
      {"Units", w.unitsPicker(), kDisplayUnitKey, false},
      {"Model color", w.modelColorPicker(), kModelColorKey, true},
      {"Background", w.backgroundPicker(), kBackgroundKey, false},
      {"Material", w.materialPicker(), kFilamentSettingsKey, true},
      {"Diameter", w.diameterPicker(), kFilamentSettingsKey, false},
      {"Infill", w.infillStepper(), kFilamentSettingsKey, true},
      {"Price per kg", w.priceField(), nullptr, false},
      {"Currency", w.currencyPicker(), kFilamentSettingsKey, true},
  };
  // Towards the end the control can still move to.
  const auto upward = [](QWidget* control) {
    if (auto* picker = qobject_cast<QComboBox*>(control)) return picker->currentIndex() > 0;
    if (auto* stepper = qobject_cast<QSpinBox*>(control)) return stepper->value() < stepper->maximum();
    return true;
  };

  const QVariantMap before = storedValues(settings_.store());
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    // The way a chosen control would change.
    turnWheelOver(c.widget, upward(c.widget));
    EXPECT_EQ(storedValues(settings_.store()), before);
    EXPECT_FALSE(c.widget->hasFocus());
  }
  EXPECT_EQ(settings_.displayUnit(), core::DisplayUnit::millimeter);

  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.byTab ? tabInto(c.widget) : clickInto(c.widget));
    const QVariantMap chosen = storedValues(settings_.store());
    turnWheelOver(c.widget, upward(c.widget));
    const QVariantMap after = storedValues(settings_.store());
    if (!c.key) {
      EXPECT_EQ(after, chosen) << "a text field ignores the wheel";
      continue;
    }
    EXPECT_NE(after.value(QLatin1String(c.key)), chosen.value(QLatin1String(c.key)));
  }
}

}  // namespace
}  // namespace quenlo::app
