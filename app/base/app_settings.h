// The application-wide settings: display unit, filament settings, model
// colour, viewport background and three view switches.
//
// Backed by a QSettings store with one key per setting. Every key is read
// once, when the object is made; a missing or unreadable value gives that
// setting's default (below) and stays in the store untouched until the
// setting is next set. Creation writes nothing. Every setter stores the
// value, writes its key (also when the value is unchanged) and only then
// emits the setting's change signal, so an observer reads the new value.
//
// Defaults: the display unit is inch when the current locale (QLocale())
// measures in the US system, else millimetre; the filament settings are the
// defaults for the locale's ISO currency code ("USD" when it has none);
// orange; dark; grid, axes and file colours on. Stored filament settings
// are brought into range when read: a currency that is not three ASCII
// letters gives the locale's, a diameter that no diameter picker offers
// (0, negative, 1e300, 3.0) gives the default 1.75 mm, the infill is
// clamped to 0-100 % and a negative price, or one above
// FilamentSettings::maxPricePerKg, gives the currency's default price.
// setFilament lowers a price above that maximum to the maximum. The INI format keeps no
// types, so a switch reads a real Boolean or the text "true" or "false";
// anything else counts as on.
//
// GUI thread only.
#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "app/base/color_choices.h"
#include "core/report/display_unit.h"
#include "core/report/filament_settings.h"

namespace quenlo::app {

// The keys of the store.
inline constexpr const char* kDisplayUnitKey = "displayUnit";
inline constexpr const char* kFilamentSettingsKey = "filamentSettings";
inline constexpr const char* kModelColorKey = "modelColor";
inline constexpr const char* kBackgroundKey = "background";
inline constexpr const char* kShowGridKey = "showGrid";
inline constexpr const char* kShowAxesKey = "showAxes";
inline constexpr const char* kUseFileColorsKey = "useFileColors";

class AppSettings final : public QObject {
  Q_OBJECT

 public:
  explicit AppSettings(std::unique_ptr<QSettings> store, QObject* parent = nullptr);

  // The single instance over settingsStore("Quenlo", "Quenlo", stderr),
  // made on first use (on the GUI thread) and kept for the life of the
  // process.
  static AppSettings& shared();

  // The store it reads and writes; other windows keep their own keys in it.
  QSettings& store() { return *store_; }

  core::DisplayUnit displayUnit() const { return displayUnit_; }
  const core::FilamentSettings& filament() const { return filament_; }
  ModelColorChoice modelColor() const { return modelColor_; }
  BackgroundChoice background() const { return background_; }
  bool showGrid() const { return showGrid_; }
  bool showAxes() const { return showAxes_; }
  bool useFileColors() const { return useFileColors_; }

  void setDisplayUnit(core::DisplayUnit unit);
  void setFilament(const core::FilamentSettings& filament);
  void setModelColor(ModelColorChoice choice);
  void setBackground(BackgroundChoice choice);
  void setShowGrid(bool on);
  void setShowAxes(bool on);
  void setUseFileColors(bool on);

  // Writes the JSON of `filament` under `key`; writes nothing when it
  // cannot be encoded (a NaN or infinite number).
  void storeFilament(const core::FilamentSettings& filament, const QString& key);

 signals:
  void displayUnitChanged();
  void filamentChanged();
  void modelColorChanged();
  void backgroundChanged();
  void showGridChanged();
  void showAxesChanged();
  void useFileColorsChanged();

 private:
  std::unique_ptr<QSettings> store_;
  core::DisplayUnit displayUnit_ = core::DisplayUnit::millimeter;
  core::FilamentSettings filament_;
  ModelColorChoice modelColor_ = ModelColorChoice::orange;
  BackgroundChoice background_ = BackgroundChoice::dark;
  bool showGrid_ = true;
  bool showAxes_ = true;
  bool useFileColors_ = true;
};

// Why the file at `path` must not be read as a settings file: nothing when
// it is missing or a regular file of at most `maxBytes` (found with stat,
// links followed, without opening it, so that a FIFO or a device cannot
// hold the start).
inline constexpr int64_t maxSettingsFileBytes = 1'048'576;
std::optional<QString> settingsFileRefusal(const QString& path, int64_t maxBytes = maxSettingsFileBytes);

// The files QSettings(organization, application) reads, in its order: the
// user's own file, which it also writes, in the user's configuration folder
// (XDG_CONFIG_HOME), and the files it falls back on for keys the own file
// lacks: the organisation's file beside it, then the application's file in
// each folder of XDG_CONFIG_DIRS (/etc/xdg when unset) and the
// organisation's file in each of them.
struct SettingsFiles {
  QString own;
  QStringList fallbacks;
};
SettingsFiles settingsFiles(const QString& organization, const QString& application);

// A store over the INI file at `path` when settingsFileRefusal has nothing
// against it. Otherwise one line naming the file and the reason goes to
// `log`, and the store is over an empty file in a private temporary folder:
// the defaults serve and the file at `path` is never written.
std::unique_ptr<QSettings> settingsStoreAt(const QString& path, std::FILE* log);

// The store of QSettings(organization, application), with every one of its
// settingsFiles checked by settingsFileRefusal before Qt opens any:
// - the own file refused: settingsStoreAt's stand-in for it;
// - a fallback refused: one line naming it goes to `log`, and the store is
//   over the own file alone, without fallbacks;
// - none refused: QSettings(organization, application) itself.
std::unique_ptr<QSettings> settingsStore(const QString& organization, const QString& application,
                                         std::FILE* log);

// The locale rules behind the defaults.
core::DisplayUnit localeDisplayUnit();
QString localeCurrencyCode();

}  // namespace quenlo::app
