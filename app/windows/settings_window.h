// The "Settings" window: a grouped form in three sections (Display,
// Filament Defaults, Updates). Every control writes its setting at once;
// there is no Apply or Cancel. Controls follow the settings when they change
// elsewhere (the inspector, the View menu). Made once by the application and
// kept; closing (or Escape) only hides it. On a screen too small for the
// form, the sections scroll.
#pragma once

#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace quenlo::app {

class AppSettings;
class UpdateController;

// The currency picker's codes: 26 fixed codes, with `current` put first
// when it is not among them (exact comparison).
QStringList settingsCurrencyCodes(const QString& current);

// "Updates are checked from " + the product page's host + ".", or "the
// website" in place of a missing host.
QString updateSourceText(const QUrl& productPage);

// The price field's text: the number with 0 to 2 fraction digits in the
// current locale ("20", "19.5", "1,234.99").
QString priceText(double price);
// Reads a price typed in the current locale, rounded to 2 fraction digits;
// nothing for text that is not a finite number of at least 0.
std::optional<double> parsePrice(const QString& text);

class SettingsWindow final : public QWidget {
  Q_OBJECT

 public:
  // The form's size; the window grows when its form needs more.
  static constexpr int formWidth = 520;
  static constexpr int formHeight = 560;
  static constexpr int infillStep = 5;
  // The stepper's value for a typed percent: clamped to 0-100 and snapped to
  // the nearest step (23 gives 25, 22 gives 20).
  static int snappedInfill(int percent);

  void setVisible(bool visible) override;

  // `updater` may be null (the build configures no updates); the product
  // page names the update source then.
  SettingsWindow(AppSettings& settings, UpdateController* updater, const QUrl& productPage,
                 QWidget* parent = nullptr);

  // The controls, for tests.
  QComboBox* unitsPicker() const { return units_; }
  QComboBox* modelColorPicker() const { return modelColor_; }
  QCheckBox* fileColorsToggle() const { return fileColors_; }
  QComboBox* backgroundPicker() const { return background_; }
  QCheckBox* gridToggle() const { return grid_; }
  QCheckBox* axesToggle() const { return axes_; }
  QComboBox* materialPicker() const { return material_; }
  QComboBox* diameterPicker() const { return diameter_; }
  QSpinBox* infillStepper() const { return infill_; }
  QLabel* infillTitle() const { return infillTitle_; }
  QLineEdit* priceField() const { return price_; }
  QComboBox* currencyPicker() const { return currency_; }
  QCheckBox* automaticUpdatesToggle() const { return automaticUpdates_; }
  QPushButton* checkNowButton() const { return checkNow_; }
  QLabel* updateSourceLabel() const { return updateSource_; }
  QLabel* privacyNote() const { return privacyNote_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildDisplaySection();
  QWidget* buildFilamentSection();
  QWidget* buildUpdatesSection(const QUrl& productPage);
  void showDisplaySettings();
  void showFilamentSettings();
  void commitPrice();

  AppSettings& settings_;
  UpdateController* updater_;
  QComboBox* units_ = nullptr;
  QComboBox* modelColor_ = nullptr;
  QCheckBox* fileColors_ = nullptr;
  QComboBox* background_ = nullptr;
  QCheckBox* grid_ = nullptr;
  QCheckBox* axes_ = nullptr;
  QComboBox* material_ = nullptr;
  QComboBox* diameter_ = nullptr;
  QSpinBox* infill_ = nullptr;
  QLabel* infillTitle_ = nullptr;
  QLineEdit* price_ = nullptr;
  QComboBox* currency_ = nullptr;
  QCheckBox* automaticUpdates_ = nullptr;
  QPushButton* checkNow_ = nullptr;
  QLabel* updateSource_ = nullptr;
  QLabel* privacyNote_ = nullptr;
  bool placed_ = false;
};

}  // namespace quenlo::app
