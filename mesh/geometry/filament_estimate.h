// How much filament a print of a model takes: a solid shell 0.8 mm thick
// over the surface, the interior filled by the infill fraction, turned into
// grams by the material's density and into metres by the filament's cross
// section. Pure arithmetic: no state, no errors, no allocation.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "mesh/length_unit.h"
#include "mesh/mesh_stats.h"

namespace quenlo::mesh {

enum class FilamentMaterial { pla, petg, abs, tpu };

// The order of every material picker.
inline constexpr std::array<FilamentMaterial, 4> allFilamentMaterials{
    FilamentMaterial::pla, FilamentMaterial::petg, FilamentMaterial::abs, FilamentMaterial::tpu};

// The serialised form: "pla", "petg", "abs", "tpu".
constexpr std::string_view rawValue(FilamentMaterial material) {
  switch (material) {
    case FilamentMaterial::pla: return "pla";
    case FilamentMaterial::petg: return "petg";
    case FilamentMaterial::abs: return "abs";
    case FilamentMaterial::tpu: return "tpu";
  }
  return "pla";
}

// The picker label: the raw value in capitals.
constexpr std::string_view label(FilamentMaterial material) {
  switch (material) {
    case FilamentMaterial::pla: return "PLA";
    case FilamentMaterial::petg: return "PETG";
    case FilamentMaterial::abs: return "ABS";
    case FilamentMaterial::tpu: return "TPU";
  }
  return "PLA";
}

// g/cm³: 1.24, 1.27, 1.04, 1.21.
constexpr double density(FilamentMaterial material) {
  switch (material) {
    case FilamentMaterial::pla: return 1.24;
    case FilamentMaterial::petg: return 1.27;
    case FilamentMaterial::abs: return 1.04;
    case FilamentMaterial::tpu: return 1.21;
  }
  return 1.24;
}

// Exactly the four lower-case raw values.
constexpr std::optional<FilamentMaterial> filamentMaterialFromRawValue(std::string_view raw) {
  for (FilamentMaterial material : allFilamentMaterials)
    if (rawValue(material) == raw) return material;
  return std::nullopt;
}

struct FilamentEstimate {
  double weightGrams = 0;
  double lengthMeters = 0;
  double effectiveVolumeMm3 = 0;  // shell plus the filled share of the interior
  double shellVolumeMm3 = 0;
  double infill = 0;              // fraction used, 0...1

  // Field by field, IEEE equality.
  friend bool operator==(const FilamentEstimate&, const FilamentEstimate&) = default;
};

namespace FilamentEstimator {

inline constexpr double shellThicknessMm = 0.8;
inline constexpr int defaultInfillPercent = 20;
inline constexpr std::array<double, 2> diameters{1.75, 2.85};

// The percent is clamped to 0...100. A volume or area that is not finite or
// not above 0 counts as 0; a diameter that is not finite or not above 0
// gives all four amounts 0 with the infill still reported.
FilamentEstimate estimate(double volumeMm3, double surfaceAreaMm2, int infillPercent,
                          FilamentMaterial material, double diameterMm);

// The same with the infill as a fraction: NaN counts as 0.2, values at or
// below 0 as 0, above 1 as 1.
FilamentEstimate estimate(double volumeMm3, double surfaceAreaMm2, double infill,
                          FilamentMaterial material, double diameterMm);

// The percent form from statistics in file units: the volume scaled by the
// cube and the area by the square of the unit's millimetres.
FilamentEstimate estimate(const MeshStats& stats, LengthUnit fileUnit, int infillPercent,
                          FilamentMaterial material, double diameterMm);

}  // namespace FilamentEstimator

}  // namespace quenlo::mesh
