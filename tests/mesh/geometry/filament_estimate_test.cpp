#include "mesh/geometry/filament_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace quenlo::mesh {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(FilamentEstimate, WorkedExample) {
  const FilamentEstimate e =
      FilamentEstimator::estimate(1000, 600, 20, FilamentMaterial::pla, 1.75);
  EXPECT_DOUBLE_EQ(e.shellVolumeMm3, 480);
  EXPECT_DOUBLE_EQ(e.effectiveVolumeMm3, 584);
  EXPECT_DOUBLE_EQ(e.infill, 0.2);
  EXPECT_NEAR(e.weightGrams, 0.72416, 1e-12);
  EXPECT_NEAR(e.lengthMeters, 0.24280, 5e-6);
  EXPECT_DOUBLE_EQ(e.lengthMeters, 584 / (std::numbers::pi * 0.875 * 0.875) / 1000);
}

TEST(FilamentEstimate, Table) {
  struct Case {
    const char* what;
    double volume, area;
    int percent;
    FilamentMaterial material;
    double diameter;
    double shell, effective, infill;
  };
  const Case cases[] = {
      {"shell exceeds the volume: solid", 100, 1000, 20, FilamentMaterial::pla, 1.75, 100, 100,
       0.2},
      {"full infill", 1000, 600, 100, FilamentMaterial::pla, 1.75, 480, 1000, 1},
      {"no infill", 1000, 600, 0, FilamentMaterial::pla, 1.75, 480, 480, 0},
      {"percent below 0 clamps to 0", 1000, 600, -5, FilamentMaterial::pla, 1.75, 480, 480, 0},
      {"percent above 100 clamps to 100", 1000, 600, 250, FilamentMaterial::pla, 1.75, 480, 1000,
       1},
      {"negative volume counts as 0", -1000, 600, 20, FilamentMaterial::pla, 1.75, 0, 0, 0.2},
      {"NaN volume counts as 0", kNaN, 600, 20, FilamentMaterial::pla, 1.75, 0, 0, 0.2},
      {"infinite volume counts as 0", kInf, 600, 20, FilamentMaterial::pla, 1.75, 0, 0, 0.2},
      {"negative area counts as 0", 1000, -600, 20, FilamentMaterial::pla, 1.75, 0, 200, 0.2},
      {"NaN area counts as 0", 1000, kNaN, 20, FilamentMaterial::pla, 1.75, 0, 200, 0.2},
      {"zero volume", 0, 600, 20, FilamentMaterial::pla, 1.75, 0, 0, 0.2},
      {"ABS density", 1000, 600, 20, FilamentMaterial::abs, 2.85, 480, 584, 0.2},
  };
  for (const Case& c : cases) {
    const FilamentEstimate e =
        FilamentEstimator::estimate(c.volume, c.area, c.percent, c.material, c.diameter);
    EXPECT_DOUBLE_EQ(e.shellVolumeMm3, c.shell) << c.what;
    EXPECT_DOUBLE_EQ(e.effectiveVolumeMm3, c.effective) << c.what;
    EXPECT_DOUBLE_EQ(e.infill, c.infill) << c.what;
    EXPECT_DOUBLE_EQ(e.weightGrams, c.effective / 1000 * density(c.material)) << c.what;
    const double r = c.diameter / 2;
    EXPECT_DOUBLE_EQ(e.lengthMeters, c.effective / (std::numbers::pi * r * r) / 1000) << c.what;
  }
}

TEST(FilamentEstimate, InvalidDiametersGiveZerosButKeepTheInfill) {
  for (double diameter : {0.0, -1.75, kInf, -kInf, kNaN}) {
    const FilamentEstimate e =
        FilamentEstimator::estimate(1000, 600, 35, FilamentMaterial::petg, diameter);
    EXPECT_EQ(e, (FilamentEstimate{0, 0, 0, 0, 0.35})) << diameter;
    const FilamentEstimate f =
        FilamentEstimator::estimate(1000, 600, 1.5, FilamentMaterial::petg, diameter);
    EXPECT_EQ(f, (FilamentEstimate{0, 0, 0, 0, 1})) << diameter;
  }
}

TEST(FilamentEstimate, FractionClamping) {
  const struct {
    double given, used;
  } cases[] = {{kNaN, 0.2}, {1.5, 1},  {1, 1},     {0.35, 0.35}, {0, 0},
               {-0.0, 0},   {-0.5, 0}, {-kInf, 0}, {kInf, 1}};
  for (const auto& c : cases) {
    const FilamentEstimate e =
        FilamentEstimator::estimate(1000, 600, c.given, FilamentMaterial::pla, 1.75);
    EXPECT_EQ(e.infill, c.used) << c.given;
    EXPECT_FALSE(std::signbit(e.infill)) << c.given;
    EXPECT_DOUBLE_EQ(e.effectiveVolumeMm3, 520 * c.used + 480) << c.given;
  }
}

TEST(FilamentEstimate, FromStatisticsScalesByTheFileUnit) {
  MeshStats stats;
  stats.volume = 1;
  stats.surfaceArea = 0.6;
  // 1 cm³ is 1000 mm³ and 0.6 cm² is 60 mm².
  const FilamentEstimate cm =
      FilamentEstimator::estimate(stats, LengthUnit::centimeter, 20, FilamentMaterial::pla, 1.75);
  EXPECT_EQ(cm, FilamentEstimator::estimate(1000.0, 60.0, 20, FilamentMaterial::pla, 1.75));
  stats.volume = 2;
  stats.surfaceArea = 3;
  const FilamentEstimate inch =
      FilamentEstimator::estimate(stats, LengthUnit::inch, 50, FilamentMaterial::tpu, 2.85);
  EXPECT_EQ(inch, FilamentEstimator::estimate(2 * (25.4 * 25.4 * 25.4), 3 * (25.4 * 25.4), 50,
                                              FilamentMaterial::tpu, 2.85));
  stats.volume = -5;  // cleaned after scaling
  EXPECT_EQ(FilamentEstimator::estimate(stats, LengthUnit::meter, 20, FilamentMaterial::pla, 1.75)
                .weightGrams,
            0);
}

TEST(FilamentMaterial, CasesRawValuesLabelsAndDensities) {
  const struct {
    FilamentMaterial material;
    const char* raw;
    const char* label;
    double density;
  } cases[] = {{FilamentMaterial::pla, "pla", "PLA", 1.24},
               {FilamentMaterial::petg, "petg", "PETG", 1.27},
               {FilamentMaterial::abs, "abs", "ABS", 1.04},
               {FilamentMaterial::tpu, "tpu", "TPU", 1.21}};
  ASSERT_EQ(allFilamentMaterials.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(allFilamentMaterials[i], cases[i].material);
    EXPECT_EQ(rawValue(cases[i].material), cases[i].raw);
    EXPECT_EQ(label(cases[i].material), cases[i].label);
    EXPECT_EQ(density(cases[i].material), cases[i].density);
    EXPECT_EQ(filamentMaterialFromRawValue(cases[i].raw), cases[i].material);
  }
  for (const char* bad : {"PLA", "Pla", "", "pla ", "nylon"})
    EXPECT_EQ(filamentMaterialFromRawValue(bad), std::nullopt) << bad;
  EXPECT_EQ(FilamentEstimator::shellThicknessMm, 0.8);
  EXPECT_EQ(FilamentEstimator::defaultInfillPercent, 20);
  EXPECT_EQ(FilamentEstimator::diameters, (std::array<double, 2>{1.75, 2.85}));
}

}  // namespace
}  // namespace quenlo::mesh
