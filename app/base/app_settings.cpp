#include "app/base/app_settings.h"

#include <QLocale>
#include <QVariant>

#include <algorithm>
#include <cmath>

#include "app/base/diameter_picker_items.h"

namespace quenlo::app {

namespace {

// The stored text of a key; nothing when it is missing or not text.
std::optional<QByteArray> storedText(const QSettings& store, const char* key) {
  const QVariant value = store.value(QLatin1StringView(key));
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString().toUtf8();
}

bool storedSwitch(const QSettings& store, const char* key) {
  const QVariant value = store.value(QLatin1StringView(key));
  if (value.typeId() == QMetaType::Bool) return value.toBool();
  if (value.typeId() == QMetaType::QString) {
    const QString text = value.toString();
    if (text == QLatin1StringView("false")) return false;
  }
  return true;
}

bool isCurrencyCode(const QString& code) {
  if (code.size() != 3) return false;
  for (QChar c : code)
    if (!((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))))
      return false;
  return true;
}

core::FilamentSettings storedFilament(const QSettings& store) {
  const QVariant value = store.value(QLatin1StringView(kFilamentSettingsKey));
  if (value.typeId() == QMetaType::QByteArray) {
    try {
      core::FilamentSettings filament = core::FilamentSettings::fromJson(value.toByteArray());
      // Values no control can make are brought into range: a currency that
      // is no code gives the locale's, a diameter no picker offers the
      // default diameter, an infill outside 0-100 % its nearest end, a
      // negative price the default price of the currency.
      if (!isCurrencyCode(filament.currencyCode)) filament.currencyCode = localeCurrencyCode();
      if (!isDiameterPickerValue(filament.diameterMm))
        filament.diameterMm = core::FilamentSettings::defaults(filament.currencyCode).diameterMm;
      filament.infillPercent = std::clamp<int64_t>(filament.infillPercent, 0, 100);
      if (!std::isfinite(filament.pricePerKg) || filament.pricePerKg < 0)
        filament.pricePerKg = core::FilamentSettings::defaults(filament.currencyCode).pricePerKg;
      return filament;
    } catch (const core::FilamentSettingsError&) {
      // Falls back to the locale's defaults below.
    }
  }
  return core::FilamentSettings::defaults(localeCurrencyCode());
}

QString rawText(std::string_view raw) {
  return QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size()));
}

}  // namespace

core::DisplayUnit localeDisplayUnit() {
  return QLocale().measurementSystem() == QLocale::ImperialUSSystem ? core::DisplayUnit::inch
                                                                    : core::DisplayUnit::millimeter;
}

QString localeCurrencyCode() {
  const QString code = QLocale().currencySymbol(QLocale::CurrencyIsoCode);
  return code.isEmpty() ? QStringLiteral("USD") : code;
}

AppSettings::AppSettings(std::unique_ptr<QSettings> store, QObject* parent)
    : QObject(parent), store_(std::move(store)) {
  const auto unitText = storedText(*store_, kDisplayUnitKey);
  const auto unit = unitText ? core::displayUnitFromRawValue(unitText->toStdString()) : std::nullopt;
  displayUnit_ = unit.value_or(localeDisplayUnit());

  filament_ = storedFilament(*store_);

  const auto colorText = storedText(*store_, kModelColorKey);
  modelColor_ = (colorText ? modelColorFromRawValue(colorText->toStdString()) : std::nullopt)
                    .value_or(ModelColorChoice::orange);

  const auto backgroundText = storedText(*store_, kBackgroundKey);
  background_ = (backgroundText ? backgroundFromRawValue(backgroundText->toStdString()) : std::nullopt)
                    .value_or(BackgroundChoice::dark);

  showGrid_ = storedSwitch(*store_, kShowGridKey);
  showAxes_ = storedSwitch(*store_, kShowAxesKey);
  useFileColors_ = storedSwitch(*store_, kUseFileColorsKey);
}

AppSettings& AppSettings::shared() {
  static AppSettings* const settings =
      new AppSettings(std::make_unique<QSettings>(QStringLiteral("Quenlo"), QStringLiteral("Quenlo")));
  return *settings;
}

void AppSettings::setDisplayUnit(core::DisplayUnit unit) {
  displayUnit_ = unit;
  store_->setValue(QLatin1StringView(kDisplayUnitKey), rawText(core::rawValue(unit)));
  emit displayUnitChanged();
}

void AppSettings::setFilament(const core::FilamentSettings& filament) {
  filament_ = filament;
  storeFilament(filament, QLatin1StringView(kFilamentSettingsKey));
  emit filamentChanged();
}

void AppSettings::storeFilament(const core::FilamentSettings& filament, const QString& key) {
  QByteArray json;
  try {
    json = filament.toJson();
  } catch (const core::FilamentSettingsError&) {
    return;
  }
  store_->setValue(key, json);
}

void AppSettings::setModelColor(ModelColorChoice choice) {
  modelColor_ = choice;
  store_->setValue(QLatin1StringView(kModelColorKey), rawText(rawValue(choice)));
  emit modelColorChanged();
}

void AppSettings::setBackground(BackgroundChoice choice) {
  background_ = choice;
  store_->setValue(QLatin1StringView(kBackgroundKey), rawText(rawValue(choice)));
  emit backgroundChanged();
}

void AppSettings::setShowGrid(bool on) {
  showGrid_ = on;
  store_->setValue(QLatin1StringView(kShowGridKey), on);
  emit showGridChanged();
}

void AppSettings::setShowAxes(bool on) {
  showAxes_ = on;
  store_->setValue(QLatin1StringView(kShowAxesKey), on);
  emit showAxesChanged();
}

void AppSettings::setUseFileColors(bool on) {
  useFileColors_ = on;
  store_->setValue(QLatin1StringView(kUseFileColorsKey), on);
  emit useFileColorsChanged();
}

}  // namespace quenlo::app
