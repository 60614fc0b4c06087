/*
 * Checks the text that statsLine makes of a model: three sides in millimetres, the triangle count
 * and, for a mesh known to be open, a closing note. The tests fill a MeshStats by hand and join it
 * to a small box mesh whose own size differs, so the expected text can come only from the
 * statistics, the unit and the locale. Two tests pass the locale in; the last one swaps the
 * process-wide default and has to put it back.
 */
#include "preview/stats_line.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/render/render_fixtures.h"

namespace quenlo::preview {
namespace {

using mesh::Bounds;
using mesh::LengthUnit;

// An empty isClosed means the check was not run and reads like true: only false adds "not
// watertight". An empty unit leaves the numbers as millimetres.
struct StatsCase {
  const char* what;
  Bounds bounds;
  int64_t triangleCount;
  std::optional<bool> isClosed;
  std::optional<LengthUnit> unit;
  QLocale locale;
  QString expected;
};

TEST(StatsLineTest, FormatsSizeCountAndWatertightness) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  const QLocale german(QLocale::German, QLocale::Germany);
  // Lowest corner first, then the highest: 10 - (-10) = 20 for x and y, 10 - 0 = 10 for z.
  const Bounds box20x20x10{-10, -10, 0, 10, 10, 10};
  // Sides are scaled first and rounded after: 0.5 inch × 25.4 = 12.7, and 50 microns = 0.05 mm,
  // shown as 0.1. Empty bounds must give zeros in any unit.
  const StatsCase cases[] = {
      {"open mesh, English", box20x20x10, 12, false, std::nullopt, english,
       QStringLiteral("20.0 × 20.0 × 10.0 mm · 12 triangles · not watertight")},
      {"closed mesh", box20x20x10, 12, true, std::nullopt, english,
       QStringLiteral("20.0 × 20.0 × 10.0 mm · 12 triangles")},
      {"closed check not run", box20x20x10, 12, std::nullopt, std::nullopt, english,
       QStringLiteral("20.0 × 20.0 × 10.0 mm · 12 triangles")},
      {"millimetres stay", box20x20x10, 12, true, LengthUnit::millimeter, english,
       QStringLiteral("20.0 × 20.0 × 10.0 mm · 12 triangles")},
      {"inches times 25.4, with grouping", Bounds{0, 0, 0, 100, 1, 0.5f}, 1234567, true,
       LengthUnit::inch, english,
       QStringLiteral("2,540.0 × 25.4 × 12.7 mm · 1,234,567 triangles")},
      {"microns", Bounds{0, 0, 0, 2500, 500, 50}, 4, true, LengthUnit::micron, english,
       QStringLiteral("2.5 × 0.5 × 0.1 mm · 4 triangles")},
      {"empty bounds", Bounds::empty, 3, false, LengthUnit::meter, english,
       QStringLiteral("0.0 × 0.0 × 0.0 mm · 3 triangles · not watertight")},
      {"rounding to one digit", Bounds{0, 0, 0, 1.26f, 0.04f, 19.96f}, 1, true, std::nullopt,
       english, QStringLiteral("1.3 × 0.0 × 20.0 mm · 1 triangles")},
      {"decimal comma", box20x20x10, 12, false, std::nullopt, german,
       QStringLiteral("20,0 × 20,0 × 10,0 mm · 12 triangles · not watertight")},
      {"decimal comma with grouping", Bounds{0, 0, 0, 1234.5f, 1, 1}, 2500000, true,
       std::nullopt, german, QStringLiteral("1.234,5 × 1,0 × 1,0 mm · 2.500.000 triangles")},
  };
  for (const StatsCase& c : cases) {
    mesh::MeshStats stats;
    stats.triangleCount = c.triangleCount;
    stats.bounds = c.bounds;
    stats.isClosed = c.isClosed;
    const mesh::LoadedModel model(render::testing::boxMesh({0, 0, 0}, {1, 1, 1}), stats,
                                  mesh::MeshFormat::stlBinary, c.unit, false, {}, std::nullopt);
    EXPECT_EQ(statsLine(model, c.locale), c.expected) << c.what;
  }
}

TEST(StatsLineTest, ReducedModelShowsTheWholeModel) {
  // The displayed mesh is a 12-triangle reduction of a 3,000,000-triangle model.
  mesh::MeshStats stats;
  stats.triangleCount = 3'000'000;
  stats.bounds = Bounds{0, 0, 0, 50, 40, 30};
  stats.isClosed = true;
  // The box itself has 12 triangles and sides of 1, so a line taken from the displayed mesh would
  // fail here.
  const mesh::LoadedModel model(render::testing::boxMesh({0, 0, 0}, {1, 1, 1}), stats,
                                mesh::MeshFormat::stlBinary, std::nullopt, true, {}, std::nullopt,
                                12);
  EXPECT_EQ(statsLine(model, QLocale(QLocale::English, QLocale::UnitedStates)),
            QStringLiteral("50.0 × 40.0 × 30.0 mm · 3,000,000 triangles"));
}

TEST(StatsLineTest, FollowsTheCurrentDefaultLocale) {
  mesh::MeshStats stats;
  stats.triangleCount = 1000;
  stats.bounds = Bounds{0, 0, 0, 1.5f, 1, 1};
  const mesh::LoadedModel model(render::testing::boxMesh({0, 0, 0}, {1, 1, 1}), stats,
                                mesh::MeshFormat::stlBinary, std::nullopt, false, {},
                                std::nullopt);
  // Holds the default of this moment, so it must be built before setDefault.
  const QLocale previous;
  QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
  const QString french = statsLine(model);
  // Restored at once, since later tests in the same process would otherwise format in French.
  QLocale::setDefault(previous);
  // French groups digits with a narrow no-break space, escaped here because it looks like a plain
  // space.
  EXPECT_EQ(french, QStringLiteral("1,5 × 1,0 × 1,0 mm · 1\u202F000 triangles"));
}

}  // namespace
}  // namespace quenlo::preview
