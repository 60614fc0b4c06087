#include "app/base/app_settings.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariant>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "app/base/diameter_picker_items.h"

namespace quenlo::app {

namespace {

// The stored text of a key; nothing when it is missing or not text.
std::optional<QByteArray> storedText(const QSettings& store, const char* key) {
  const QVariant value = store.value(QLatin1StringView(key));
  // An INI value with an unquoted comma is read as a string list, so it counts as missing here.
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString().toUtf8();
}

// A missing key gives an invalid value and so counts as on. After a restart an INI store returns
// switches as text, and only the exact "false" turns one off: "False" and "0" mean on.
bool storedSwitch(const QSettings& store, const char* key) {
  const QVariant value = store.value(QLatin1StringView(key));
  if (value.typeId() == QMetaType::Bool) return value.toBool();
  if (value.typeId() == QMetaType::QString) {
    const QString text = value.toString();
    if (text == QLatin1StringView("false")) return false;
  }
  return true;
}

// Checks the form only: "eur" and "XYZ" pass, "EURO" does not. Explicit ranges are used because
// QChar::isLetter would also accept letters beyond ASCII.
bool isCurrencyCode(const QString& code) {
  if (code.size() != 3) return false;
  for (QChar c : code)
    if (!((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))))
      return false;
  return true;
}

core::FilamentSettings storedFilament(const QSettings& store) {
  const QVariant value = store.value(QLatin1StringView(kFilamentSettingsKey));
  // The setter stores the JSON as a byte array; plain text under this key is ignored and gives the
  // defaults.
  if (value.typeId() == QMetaType::QByteArray) {
    try {
      // The currency is settled before the price, since the default price depends on it. A stored
      // "EURO" with price -5 takes the locale's code and then that currency's default price; an
      // infill of 130 becomes 100.
      core::FilamentSettings filament = core::FilamentSettings::fromJson(value.toByteArray());
      // Values no control can make are brought into range: a currency that
      // is no code gives the locale's, a diameter no picker offers the
      // default diameter, an infill outside 0-100 % its nearest end, a
      // negative or absurd price the default price of the currency.
      if (!isCurrencyCode(filament.currencyCode)) filament.currencyCode = localeCurrencyCode();
      if (!isDiameterPickerValue(filament.diameterMm))
        filament.diameterMm = core::FilamentSettings::defaults(filament.currencyCode).diameterMm;
      filament.infillPercent = std::clamp<int64_t>(filament.infillPercent, 0, 100);
      // NaN needs the isfinite test, because both comparisons are false for it.
      if (!std::isfinite(filament.pricePerKg) || filament.pricePerKg < 0 ||
          filament.pricePerKg > core::FilamentSettings::maxPricePerKg)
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
  // Only the US system gives inches; a locale with the UK imperial system gets millimetres.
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

std::optional<QString> settingsFileRefusal(const QString& path, int64_t maxBytes) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;  // missing: defaults, as always
  if (!S_ISREG(st.st_mode)) return QStringLiteral("it is not a regular file");
  if (st.st_size > maxBytes) return QStringLiteral("it is larger than %1 bytes").arg(maxBytes);
  return std::nullopt;
}

SettingsFiles settingsFiles(const QString& organization, const QString& application) {
  // With "Quenlo" for both names, the own file is Quenlo/Quenlo.conf in the user's configuration
  // folder, and Quenlo.conf directly in that folder is the first fallback.
  const QString appFile = organization + QLatin1Char('/') + application + QStringLiteral(".conf");
  const QString orgFile = organization + QStringLiteral(".conf");
  const QDir own(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
  SettingsFiles files{own.filePath(appFile), {own.filePath(orgFile)}};
  // The system's folders are the configuration locations after the user's
  // own, as Qt takes them; it names their files without looking whether
  // they exist.
  QStringList system = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
  // The first location is the user's own, already covered above; removeFirst must not run on an
  // empty list.
  if (!system.isEmpty()) system.removeFirst();
  for (const QString& folder : system) files.fallbacks << folder + QLatin1Char('/') + appFile;
  for (const QString& folder : system) files.fallbacks << folder + QLatin1Char('/') + orgFile;
  return files;
}

std::unique_ptr<QSettings> settingsStoreAt(const QString& path, std::FILE* log) {
  const std::optional<QString> refusal = settingsFileRefusal(path);
  if (!refusal) return std::make_unique<QSettings>(path, QSettings::IniFormat);
  std::fprintf(log, "quenlo: not reading the settings file %s: %s; the default settings are used\n",
               QFile::encodeName(path).constData(), refusal->toUtf8().constData());
  std::fflush(log);
  // Lives as long as the process; removed with its file at exit.
  static QTemporaryDir standIn;
  // The folder is made at the first refusal only, and a later refusal in the same process gets the
  // same file. Settings changed in it are lost at exit.
  return std::make_unique<QSettings>(standIn.filePath(QStringLiteral("settings.conf")), QSettings::IniFormat);
}

std::unique_ptr<QSettings> settingsStore(const QString& organization, const QString& application,
                                         std::FILE* log) {
  const SettingsFiles files = settingsFiles(organization, application);
  // A refused own file settles the matter, so the fallbacks are not looked at.
  if (settingsFileRefusal(files.own)) return settingsStoreAt(files.own, log);
  bool refused = false;
  for (const QString& path : files.fallbacks) {
    const std::optional<QString> refusal = settingsFileRefusal(path);
    if (!refusal) continue;
    std::fprintf(log, "quenlo: not reading the settings file %s: %s; only %s is read\n",
                 QFile::encodeName(path).constData(), refusal->toUtf8().constData(),
                 QFile::encodeName(files.own).constData());
    // The loop goes on so that every refused fallback is logged. One refusal drops them all,
    // because QSettings can switch its fallbacks off only as a whole.
    refused = true;
  }
  std::fflush(log);
  // A store over one named file has no fallbacks: Qt opens the own file
  // and nothing else.
  if (refused) return std::make_unique<QSettings>(files.own, QSettings::IniFormat);
  return std::make_unique<QSettings>(organization, application);
}

AppSettings& AppSettings::shared() {
  // Held through a pointer that is never deleted, so no destructor runs among the static objects
  // at exit, when the application object may already be gone.
  static AppSettings* const settings =
      new AppSettings(settingsStore(QStringLiteral("Quenlo"), QStringLiteral("Quenlo"), stderr));
  return *settings;
}

// Like the other setters it does not test for an unchanged value, so a directly connected slot
// that sets the same setting again would recurse without end.
void AppSettings::setDisplayUnit(core::DisplayUnit unit) {
  displayUnit_ = unit;
  store_->setValue(QLatin1StringView(kDisplayUnitKey), rawText(core::rawValue(unit)));
  emit displayUnitChanged();
}

void AppSettings::setFilament(const core::FilamentSettings& given) {
  // Whatever field it was typed into, a price stays within what a person
  // could mean, so that no cost line outgrows its window.
  core::FilamentSettings filament = given;
  if (filament.pricePerKg > core::FilamentSettings::maxPricePerKg)
    filament.pricePerKg = core::FilamentSettings::maxPricePerKg;
  filament_ = filament;
  storeFilament(filament, QLatin1StringView(kFilamentSettingsKey));
  emit filamentChanged();
}

void AppSettings::storeFilament(const core::FilamentSettings& filament, const QString& key) {
  QByteArray json;
  try {
    // Encoding comes before the write, so a failure leaves the earlier value under the key. The
    // call neither changes filament_ nor signals, which lets other windows save under keys of
    // their own.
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
