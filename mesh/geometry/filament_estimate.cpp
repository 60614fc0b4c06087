/*
 * Turns a model's volume, surface area and infill into filament weight and length. The public
 * overloads only normalise their input, file units to cubic and square millimetres or infill to a
 * fraction within 0...1, and one private function does the arithmetic for all of them.
 */
#include "mesh/geometry/filament_estimate.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quenlo::mesh::FilamentEstimator {

namespace {

FilamentEstimate estimateWithFraction(double volume, double area, double f,
                                      FilamentMaterial material, double diameter) {
  FilamentEstimate result;
  result.infill = f;
  if (!std::isfinite(diameter) || !(diameter > 0)) return result;
  const double cleanArea = std::isfinite(area) && area > 0 ? area * shellThicknessMm : 0;
  const double cleanVolume = std::isfinite(volume) && volume > 0 ? volume : 0;
  // Area times thickness can exceed the part itself, so the shell is capped at the volume: a 1 mm
  // cube gives 6 * 0.8 = 4.8 mm³ of shell, cut to 1, and counts as solid.
  const double shell = std::min(cleanArea, cleanVolume);
  const double effective = (cleanVolume - shell) * f + shell;
  const double radius = diameter * 0.5;
  // Dividing mm³ by 1000 gives the cm³ that the density expects.
  result.weightGrams = effective / 1000 * density(material);
  result.lengthMeters = effective / (std::numbers::pi * (radius * radius)) / 1000;
  result.effectiveVolumeMm3 = effective;
  result.shellVolumeMm3 = shell;
  return result;
}

}  // namespace

FilamentEstimate estimate(double volumeMm3, double surfaceAreaMm2, int infillPercent,
                          FilamentMaterial material, double diameterMm) {
  const double f = double(std::clamp(infillPercent, 0, 100)) / 100;
  return estimateWithFraction(volumeMm3, surfaceAreaMm2, f, material, diameterMm);
}

FilamentEstimate estimate(double volumeMm3, double surfaceAreaMm2, double infill,
                          FilamentMaterial material, double diameterMm) {
  double f = infill;
  // NaN fails both comparisons below and would reach the result unchanged, so it is caught first.
  if (std::isnan(f)) {
    f = 0.2;
  } else if (f <= 0) {
    f = 0;
  } else if (f > 1) {
    f = 1;
  }
  return estimateWithFraction(volumeMm3, surfaceAreaMm2, f, material, diameterMm);
}

FilamentEstimate estimate(const MeshStats& stats, LengthUnit fileUnit, int infillPercent,
                          FilamentMaterial material, double diameterMm) {
  const double k = millimeters(fileUnit);
  return estimate(stats.volume * (k * k * k), stats.surfaceArea * (k * k), infillPercent,
                  material, diameterMm);
}

}  // namespace quenlo::mesh::FilamentEstimator
