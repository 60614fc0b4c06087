// The settings window in a real window under a display.
#include "app/windows/settings_window.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QTest>

#include <functional>
#include <memory>

#include "app/base/app_settings.h"
#include "app/windows/update_controller.h"
#include "core/report/filament_settings.h"
#include "tests/app/app_test_support.h"

// The session bus library keeps a buffer until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quenlo::app {
namespace {

// Initialising this namespace-scope variable registers the environment before the tests run, as
// googletest requires. googletest then owns the object, so nothing here deletes it.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment(true));

// Gives each test an ini file in a temporary folder, the settings over it and at most one open
// window built on those settings.
class SettingsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { makeSettings(); }

  // Also called in the middle of a test to read the file afresh. The window goes first because it
  // was built on the settings being replaced; a window reference taken before this call is dead
  // afterwards.
  void makeSettings() {
    window_.reset();
    settings_ = std::make_unique<AppSettings>(
        std::make_unique<QSettings>(folder_.file("settings.ini"), QSettings::IniFormat));
  }

  // A second call replaces the window, so the reference from the first must not be used any more.
  // Without an updater the window has no update controls, only a label made from `page`.
  SettingsWindow& open(UpdateController* updater = nullptr,
                       const QUrl& page = QUrl("https://quenlo.org/")) {
    window_ = std::make_unique<SettingsWindow>(*settings_, updater, page);
    window_->show();
    // Mouse and key events need a window that is really on the screen. A timeout is recorded as a
    // failure but does not stop the test.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get(), testing::windowWaitMs));
    return *window_;
  }

  // Reads the raw store rather than the getters of the settings, so a check sees what was written.
  // A key never written gives an invalid value, whose string is empty.
  QVariant stored(const char* key) { return settings_->store().value(QLatin1String(key)); }

  // Chooses an item of a picker in its open list, with the mouse.
  static void choose(QComboBox* picker, const QString& text) {
    const int target = picker->findText(text);
    // findText gives -1 for a text not in the list. The assertion then leaves only this helper;
    // the calling test runs on to its own checks.
    ASSERT_GE(target, 0) << text.toStdString();
    picker->showPopup();
    QAbstractItemView* list = picker->view();
    // The open list is a top-level window of its own and has to be exposed separately from the
    // settings window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window(), testing::windowWaitMs));
    const QModelIndex index = list->model()->index(target, 0);
    // An item outside the visible part of a long list has a rectangle outside the viewport, where
    // a click would miss it, so scroll before asking for the rectangle.
    list->scrollTo(index);
    // visualRect is in viewport coordinates, so the click goes to the viewport and not to the list
    // itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
    ASSERT_EQ(picker->currentText(), text);
  }

  // Clicks a check box on its box.
  static void toggle(QCheckBox* box) {
    // Six pixels from the left edge at half height, which is over the box in a left-to-right
    // layout. The middle of a wide check box can lie beyond its label, where a click need not
    // count.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
  }

  // Members are destroyed in reverse order: the window before the settings it uses, and the
  // settings before the folder that holds their file. Keep this order.
  testing::TemporaryFolder folder_;
  std::unique_ptr<AppSettings> settings_;
  std::unique_ptr<SettingsWindow> window_;
};

TEST_F(SettingsWindowTest, ExposedAsAWindowNamedByItsTitle) {
  SettingsWindow& w = open();
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&w);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->role(), QAccessible::Window);
  EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Settings"));
}

// The rows share one window and run in order, and later rows rely on earlier ones: the price row
// expects the infill of 25 set before it, and the currency row the price of 31.5. Reordering them
// breaks the checks.
TEST_F(SettingsWindowTest, EachControlWritesItsKeyAtOnce) {
  SettingsWindow& w = open();
  struct Row {
    const char* name;
    std::function<void()> act;
    const char* key;
    std::function<bool(const QVariant&)> check;
  };
  // Compares as strings, so a bool in the store matches the word "false".
  const auto text = [](const char* expected) {
    return [expected](const QVariant& v) { return v.toString() == QLatin1String(expected); };
  };
  // The filament choices share one key holding JSON, so the value is parsed back before a field is
  // checked. A control that wrote only its own field would lose the others.
  const auto filament = [](std::function<bool(const core::FilamentSettings&)> check) {
    return [check](const QVariant& v) {
      return check(core::FilamentSettings::fromJson(v.toByteArray()));
    };
  };
  const std::vector<Row> rows = {
      {"units", [&] { choose(w.unitsPicker(), "Inches"); }, kDisplayUnitKey, text("inch")},
      {"units back", [&] { choose(w.unitsPicker(), "Millimeters"); }, kDisplayUnitKey,
       text("millimeter")},
      {"model colour", [&] { choose(w.modelColorPicker(), "Blue"); }, kModelColorKey,
       text("blue")},
      {"file colours", [&] { toggle(w.fileColorsToggle()); },
       kUseFileColorsKey, text("false")},
      {"background", [&] { choose(w.backgroundPicker(), "Light"); }, kBackgroundKey,
       text("light")},
      {"grid", [&] { toggle(w.gridToggle()); }, kShowGridKey,
       text("false")},
      {"axes", [&] { toggle(w.axesToggle()); }, kShowAxesKey,
       text("false")},
      {"material", [&] { choose(w.materialPicker(), "PETG"); }, kFilamentSettingsKey,
       filament([](const auto& f) { return f.material == mesh::FilamentMaterial::petg; })},
      {"diameter", [&] { choose(w.diameterPicker(), "2.85 mm"); }, kFilamentSettingsKey,
       filament([](const auto& f) { return f.diameterMm == 2.85; })},
      {"infill",
       [&] {
         // One press is one step of 5, so the expected 25 counts on fresh settings starting at 20.
         w.infillStepper()->setFocus();
         QTest::keyClick(w.infillStepper(), Qt::Key_Up);
       },
       kFilamentSettingsKey, filament([](const auto& f) { return f.infillPercent == 25; })},
      {"price",
       [&] {
         w.priceField()->setFocus();
         // Selecting everything makes the typed text replace the old price instead of adding to
         // it; Return then finishes the edit.
         w.priceField()->selectAll();
         QTest::keyClicks(w.priceField(), "31.5");
         QTest::keyClick(w.priceField(), Qt::Key_Return);
       },
       kFilamentSettingsKey,
       filament([](const auto& f) { return f.pricePerKg == 31.5 && f.infillPercent == 25; })},
      {"currency", [&] { choose(w.currencyPicker(), "GBP"); }, kFilamentSettingsKey,
       filament([](const auto& f) { return f.currencyCode == "GBP" && f.pricePerKg == 31.5; })},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.act();
    // The store is read straight after the action, with no closing of the window in between; that
    // is what "at once" means here.
    EXPECT_TRUE(row.check(stored(row.key))) << stored(row.key).toString().toStdString();
  }
  EXPECT_EQ(w.infillTitle()->text(), "Infill: 25%");
  EXPECT_EQ(w.priceField()->text(), "31.5");
}

TEST_F(SettingsWindowTest, AForeignCurrencyComesFirstUntilAnotherIsChosen) {
  core::FilamentSettings f = core::FilamentSettings::defaults("HUF");
  settings_->setFilament(f);
  SettingsWindow& w = open();
  // HUF is not among the 26 codes always offered, so it is added in front and makes 27. Once EUR
  // is chosen the extra entry goes and USD is first again.
  ASSERT_EQ(w.currencyPicker()->count(), 27);
  EXPECT_EQ(w.currencyPicker()->itemText(0), "HUF");
  EXPECT_EQ(w.currencyPicker()->currentText(), "HUF");
  const double price = settings_->filament().pricePerKg;
  choose(w.currencyPicker(), "EUR");
  EXPECT_EQ(w.currencyPicker()->count(), 26);
  EXPECT_EQ(w.currencyPicker()->itemText(0), "USD");
  EXPECT_EQ(w.currencyPicker()->currentText(), "EUR");
  EXPECT_EQ(settings_->filament().currencyCode, "EUR");
  EXPECT_EQ(settings_->filament().pricePerKg, price) << "only the code changes";
  // "usd" does not match the listed "USD", so it is treated as a foreign code and put in front.
  EXPECT_EQ(settingsCurrencyCodes("usd").front(), "usd") << "the comparison is exact";
}

TEST_F(SettingsWindowTest, TheInfillStepperStopsAtBothEnds) {
  SettingsWindow& w = open();
  QSpinBox* stepper = w.infillStepper();
  stepper->setFocus();
  struct Step {
    int from;
    Qt::Key key;
    int to;
  };
  // An ordinary step, a stop at each end, and a step that lands exactly on 0.
  for (const Step& s : {Step{20, Qt::Key_Up, 25}, Step{100, Qt::Key_Up, 100},
                        Step{0, Qt::Key_Down, 0}, Step{5, Qt::Key_Down, 0}}) {
    core::FilamentSettings f = settings_->filament();
    f.infillPercent = s.from;
    // Set through the settings while the window is open, so the stepper has to take over the new
    // value before the key press. If it did not, the step would start from the previous row's
    // result.
    settings_->setFilament(f);
    QTest::keyClick(stepper, s.key);
    EXPECT_EQ(settings_->filament().infillPercent, s.to) << s.from;
    EXPECT_EQ(w.infillTitle()->text(), QStringLiteral("Infill: %1%").arg(s.to));
  }
}

TEST_F(SettingsWindowTest, TypedInfillSnapsToTheNearestStep) {
  SettingsWindow& w = open();
  QSpinBox* stepper = w.infillStepper();
  struct Typed {
    const char* text;
    int stored;
  };
  // Steps are multiples of 5: 23 is 2 away from 25 and 3 from 20, so it becomes 25, while 22
  // becomes 20. 97 goes down to 95, and 100 is a step itself.
  for (const Typed& t : {Typed{"23", 25}, Typed{"22", 20}, Typed{"3", 5}, Typed{"97", 95}, Typed{"100", 100}}) {
    SCOPED_TRACE(t.text);
    stepper->setFocus();
    stepper->selectAll();
    QTest::keyClicks(stepper, QString::fromLatin1(t.text));
    QTest::keyClick(stepper, Qt::Key_Return);
    EXPECT_EQ(settings_->filament().infillPercent, t.stored);
    EXPECT_EQ(stepper->value(), t.stored);
    EXPECT_EQ(w.infillTitle()->text(), QStringLiteral("Infill: %1%").arg(t.stored));
  }
}

TEST_F(SettingsWindowTest, AbsurdStoredValuesShowInRange) {
  // Written by hand: a 1 MB currency, 5000 % infill and a negative price.
  const QByteArray currency(1024 * 1024, 'X');
  // Goes to the store directly, past the setters, as an edit of the file by hand would.
  settings_->store().setValue(
      QStringLiteral("filamentSettings"),
      QByteArray(R"({"material":"pla","diameterMm":1.75,"infillPercent":5000,"pricePerKg":-30,"currencyCode":")") +
          currency + "\"}");
  settings_->store().sync();
  makeSettings();
  const core::FilamentSettings& f = settings_->filament();
  // Infill is limited to the nearest end of its range, 5000 to 100. The price and the currency are
  // not limited but replaced: by the default price, and by the currency of the locale.
  EXPECT_EQ(f.infillPercent, 100);
  EXPECT_EQ(f.currencyCode, localeCurrencyCode());
  EXPECT_EQ(f.pricePerKg, core::FilamentSettings::defaults(localeCurrencyCode()).pricePerKg);
  SettingsWindow& w = open();
  EXPECT_EQ(w.infillTitle()->text(), QStringLiteral("Infill: 100%"));
  EXPECT_EQ(w.infillStepper()->value(), 100);
  EXPECT_EQ(w.currencyPicker()->currentText(), localeCurrencyCode());
  // The count depends on whether the locale's currency is one of the usual codes, so it is
  // computed rather than written as a number.
  EXPECT_EQ(w.currencyPicker()->count(), settingsCurrencyCodes(localeCurrencyCode()).size());
  // The length of the stored currency must not stretch the picker and with it the window.
  EXPECT_LE(w.width(), w.screen()->availableGeometry().width());

  // A negative price typed into the field is refused; the last price stays.
  const double before = f.pricePerKg;
  w.priceField()->setFocus();
  w.priceField()->selectAll();
  QTest::keyClicks(w.priceField(), "-5");
  QTest::keyClick(w.priceField(), Qt::Key_Return);
  EXPECT_EQ(settings_->filament().pricePerKg, before);
  EXPECT_EQ(w.priceField()->text(), priceText(before));

  // A 40-digit price is kept at the highest price, in the settings and the
  // field, which stays within the window.
  w.priceField()->setFocus();
  w.priceField()->selectAll();
  QTest::keyClicks(w.priceField(), "1234567890123456789012345678901234567890");
  QTest::keyClick(w.priceField(), Qt::Key_Return);
  EXPECT_EQ(settings_->filament().pricePerKg, core::FilamentSettings::maxPricePerKg);
  EXPECT_EQ(w.priceField()->text(), priceText(core::FilamentSettings::maxPricePerKg));
  EXPECT_LE(w.width(), w.screen()->availableGeometry().width());

  // A code of three letters in another case is a code: kept as stored.
  core::FilamentSettings lower = core::FilamentSettings::defaults("USD");
  lower.currencyCode = "huf";
  settings_->setFilament(lower);
  settings_->store().sync();
  // Read again from the store, so the code also has to pass the check on loading that turned down
  // the long one.
  makeSettings();
  EXPECT_EQ(settings_->filament().currencyCode, "huf");
}

// A diameter in the file that neither picker item has: the picker shows
// the default item, never a blank, and choosing keeps the other fields.
TEST_F(SettingsWindowTest, ADiameterNoItemHasShowsTheDefaultItem) {
  // Zero, negative, huge and plausible values, and one that misses 2.85 by 0.0000001: a near match
  // does not select an item either.
  for (const char* diameter : {"0", "-1.75", "1e300", "3", "2.8500001"}) {
    SCOPED_TRACE(diameter);
    settings_->store().setValue(
        QStringLiteral("filamentSettings"),
        QByteArray(R"({"material":"abs","diameterMm":)") + diameter +
            R"(,"infillPercent":40,"pricePerKg":25,"currencyCode":"EUR"})");
    settings_->store().sync();
    makeSettings();
    SettingsWindow& w = open();
    EXPECT_EQ(w.diameterPicker()->currentIndex(), 0);
    EXPECT_EQ(w.diameterPicker()->currentText(), QStringLiteral("1.75 mm"));
    EXPECT_EQ(w.materialPicker()->currentText(), QStringLiteral("ABS"));
    choose(w.diameterPicker(), QStringLiteral("2.85 mm"));
    EXPECT_EQ(settings_->filament().diameterMm, 2.85);
    EXPECT_EQ(settings_->filament().infillPercent, 40);
  }
}

TEST_F(SettingsWindowTest, ControlsFollowChangesMadeElsewhere) {
  SettingsWindow& w = open();
  settings_->setModelColor(ModelColorChoice::red);
  settings_->setShowAxes(false);
  core::FilamentSettings f = settings_->filament();
  f.pricePerKg = 17.25;
  f.diameterMm = 2.85;
  settings_->setFilament(f);
  // No events are processed between the setters and these checks, so the controls must follow
  // within the setter calls themselves.
  EXPECT_EQ(w.modelColorPicker()->currentText(), "Red");
  EXPECT_FALSE(w.axesToggle()->isChecked());
  EXPECT_EQ(w.priceField()->text(), "17.25");
  EXPECT_EQ(w.diameterPicker()->currentText(), "2.85 mm");
}

TEST_F(SettingsWindowTest, SwatchesArePaintedInTheChoiceColour) {
  SettingsWindow& w = open();
  QComboBox* picker = w.modelColorPicker();
  for (int i = 0; i < picker->count(); ++i) {
    const QImage swatch = picker->itemIcon(i).pixmap(32, 32).toImage();
    // The centre is taken from the image's own size, since the pixmap need not be exactly 32 by
    // 32, and it keeps clear of any edge of the swatch.
    const QColor middle = swatch.pixelColor(swatch.width() / 2, swatch.height() / 2);
    // Item i is compared with colour i, so the picker and kAllModelColors must keep the same
    // order.
    const QColor expected = color(kAllModelColors[static_cast<size_t>(i)]);
    EXPECT_EQ(middle.rgb(), expected.rgb()) << picker->itemText(i).toStdString();
  }
}

TEST_F(SettingsWindowTest, PriceTextFollowsTheLocale) {
  testing::ScopedLocale german("de_DE");
  EXPECT_EQ(priceText(19.5), "19,5");
  EXPECT_EQ(priceText(20), "20");
  // In German the dot groups thousands and the comma starts the decimals, so this is 1234.567,
  // rounded to two places.
  EXPECT_EQ(parsePrice("1.234,567"), 1234.57);
  EXPECT_FALSE(parsePrice("-1"));
  EXPECT_FALSE(parsePrice("abc"));
  SettingsWindow& w = open();
  w.priceField()->setFocus();
  w.priceField()->selectAll();
  QTest::keyClicks(w.priceField(), "nonsense");
  QTest::keyClick(w.priceField(), Qt::Key_Return);
  EXPECT_EQ(w.priceField()->text(), priceText(settings_->filament().pricePerKg));
}

TEST_F(SettingsWindowTest, EveryControlLiesInsideTheWindowAtItsFirstSize) {
  for (const char* locale : {"en_US", "de_DE"}) {
    testing::ScopedLocale scoped(locale);
    SettingsWindow& w = open();
    EXPECT_GE(w.width(), SettingsWindow::formWidth);
    EXPECT_GE(w.height(), SettingsWindow::formHeight);
    const QRect inside = w.rect();
    for (QWidget* child : w.findChildren<QWidget*>()) {
      // Hidden children, such as a picker's closed list, need not lie inside the window.
      if (!child->isVisible()) continue;
      // findChildren also returns nested widgets, whose positions are relative to their own
      // parents, so each is mapped to the window first.
      const QRect area(child->mapTo(&w, QPoint(0, 0)), child->size());
      EXPECT_TRUE(inside.contains(area))
          << child->metaObject()->className() << " " << child->objectName().toStdString();
    }
  }
}

TEST_F(SettingsWindowTest, CtrlWClosesTheWindowAndItKeepsItsState) {
  SettingsWindow& w = open();
  w.activateWindow();
  // A shortcut is only delivered in the active window, so the key press has to wait for
  // activation.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w, testing::windowWaitMs));
  choose(w.backgroundPicker(), "Slate");
  QTest::keyClick(&w, Qt::Key_W, Qt::ControlModifier);
  EXPECT_FALSE(w.isVisible());
  // Closing only hides the window; window_ still owns it, and the same object is shown again.
  w.show();
  EXPECT_EQ(w.backgroundPicker()->currentText(), "Slate");
}

TEST_F(SettingsWindowTest, WithoutUpdatesTheSectionNamesTheSource) {
  SettingsWindow& w = open(nullptr, QUrl("https://quenlo.org/download"));
  EXPECT_EQ(w.automaticUpdatesToggle(), nullptr);
  EXPECT_EQ(w.checkNowButton(), nullptr);
  EXPECT_EQ(w.updateSourceLabel()->text(), "Updates are checked from quenlo.org.");
  EXPECT_EQ(w.privacyNote()->text(),
            "Quenlo works offline and sends no analytics. It contacts only the update server, to "
            "look for new versions.");
  // A mailto address has no host to name, so the general wording is used. For a web page only the
  // host appears, without its path.
  EXPECT_EQ(updateSourceText(QUrl("mailto:x")), "Updates are checked from the website.");
}

// Answers every prompt without a dialog, so a test is never held up waiting for a user, and
// declines each offered update.
struct SilentPrompter final : UpdatePrompter {
  void showUpToDate(const QString&) override {}
  bool offerUpdate(const QString&, const QString&) override { return false; }
  void showFailure(const QString&) override {}
};

TEST_F(SettingsWindowTest, TheUpdateToggleMirrorsTheControllerAtEveryShowing) {
  UpdateController::Parts parts;
  parts.checker.feedUrl = QUrl("https://127.0.0.1:9/feed.json");
  parts.checker.publicKey = QByteArray(32, '\x01');
  parts.checker.installedVersion = "0.1.0";
  // The controller works on the same store as the window's settings.
  parts.store = &settings_->store();
  parts.prompter = std::make_unique<SilentPrompter>();
  UpdateController updater(std::move(parts));
  SettingsWindow& w = open(&updater);
  EXPECT_EQ(w.updateSourceLabel(), nullptr);
  EXPECT_FALSE(w.automaticUpdatesToggle()->isChecked()) << "off by default";
  toggle(w.automaticUpdatesToggle());
  EXPECT_TRUE(updater.automaticallyChecksForUpdates());
  w.hide();
  // Changed while the window is hidden, so the toggle can be right only if the window asks the
  // controller again when shown.
  updater.setAutomaticallyChecksForUpdates(false);
  w.show();
  EXPECT_FALSE(w.automaticUpdatesToggle()->isChecked());
  EXPECT_FALSE(updater.automaticallyChecksForUpdates()) << "showing writes nothing";
  QTest::mouseClick(w.checkNowButton(), Qt::LeftButton);
  // Looked at right after the click, while the check is under way; its outcome does not matter
  // here.
  EXPECT_TRUE(updater.isChecking());
}

}  // namespace
}  // namespace quenlo::app
