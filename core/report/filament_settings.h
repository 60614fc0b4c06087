// What the user prints with: material, filament diameter, infill, price per
// kilogram and its currency. A plain value; nothing is validated when it is
// built or decoded (the estimator and the report decide what an infill of
// 150 or a negative price mean). Stored as a JSON object in the settings.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

#include <QByteArray>
#include <QString>

#include "mesh/geometry/filament_estimate.h"

namespace quenlo::core {

// A JSON text that is not a valid FilamentSettings object, or a value that
// JSON cannot hold (a NaN or infinite number).
class FilamentSettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FilamentSettings {
  mesh::FilamentMaterial material = mesh::FilamentMaterial::pla;
  double diameterMm = 1.75;
  // Percent; not clamped here.
  int64_t infillPercent = 20;
  // In the currency below; 0 means no price.
  double pricePerKg = 0;
  // The highest price per kilogram the settings keep: above what any
  // currency's filament costs, low enough that every cost figure fits its
  // line.
  static constexpr double maxPricePerKg = 10'000'000;
  // ISO 4217 code such as "USD", kept exactly as set.
  QString currencyCode;

  // pla, 1.75 mm, 20 %, the default price of exactly this code (0 when it
  // has none) and the code unchanged.
  static FilamentSettings defaults(const QString& currencyCode);
  // The default price per kilogram of 26 currencies, by upper-case code
  // (matched case-sensitively). Built once, read-only.
  static const std::map<QString, double>& defaultPrices();

  // One JSON object with the keys "material" (a material's raw value),
  // "diameterMm", "infillPercent", "pricePerKg" and "currencyCode". Throws
  // FilamentSettingsError when a number is NaN or infinite (JSON has no
  // such number; writing null instead would lose every setting on the next
  // read).
  QByteArray toJson() const;
  // Reads such an object: all five keys required, unknown keys ignored;
  // "infillPercent" must be an integral number within 64 bits, the material
  // one of the four raw values. Throws FilamentSettingsError otherwise.
  static FilamentSettings fromJson(const QByteArray& json);

  // Fields in order, numbers by IEEE equality (a NaN makes a value unequal
  // even to itself).
  friend bool operator==(const FilamentSettings&, const FilamentSettings&) = default;
};

}  // namespace quenlo::core
