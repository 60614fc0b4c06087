/*
 * Builds print reports from a made-up box and compares their figures, localized text, warnings and
 * CSV rows with exact expectations. boxStats() supplies the mesh figures, and report() joins them
 * with filament settings and a file unit. The tests typically change one input and read the result
 * through reportText(), warnings() or csvRow(). Many expected strings depend on the numbers in
 * boxStats() and on the default settings, so a change to either has to be carried through them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <QLocale>
#include <QString>

#include "core/report/print_report.h"
#include "tests/core/qt_printers.h"

namespace quenlo::core {
namespace {

using mesh::LengthUnit;
using mesh::MeshFormat;

// A closed, oriented box of 1234.5 x 20 x 8.25 file units whose volume and
// area are those of a 20 mm cube (8000 mm³, 2400 mm²): 3.9 g and 1.30 m of
// 1.75 mm PLA at 20 % infill.
mesh::MeshStats boxStats() {
  mesh::MeshStats stats;
  stats.triangleCount = 1234567;
  // The box starts away from the origin, so a size read from the maximum corner alone would be
  // wrong: 1244.5 - 10 is 1234.5.
  stats.bounds = mesh::Bounds(10, 0, -1, 1244.5f, 20, 7.25f);
  stats.volume = 8000;
  stats.surfaceArea = 2400;
  stats.objectCount = 2;
  stats.isClosed = true;
  stats.isOriented = true;
  return stats;
}

// The default arguments are built afresh on each call, so a test may change its copy of the stats
// or settings without affecting another.
PrintReport report(const mesh::MeshStats& stats = boxStats(),
                   FilamentSettings settings = FilamentSettings::defaults("USD"),
                   LengthUnit unit = LengthUnit::millimeter) {
  return PrintReport("part.stl", MeshFormat::stlBinary, stats, unit, std::move(settings));
}

QString text(const char* s) { return QString::fromUtf8(s); }

TEST(PrintReport, FiguresInMillimetres) {
  mesh::MeshStats cube;
  cube.bounds = mesh::Bounds(0, 0, 0, 1, 1, 1);
  cube.volume = -1;  // a negative volume counts by its size
  cube.surfaceArea = 6;
  cube.triangleCount = 12;
  cube.degenerateTriangleCount = 3;
  const PrintReport r = report(cube, FilamentSettings::defaults("EUR"), LengthUnit::inch);
  EXPECT_EQ(r.sizeMm, (mesh::Vec3{25.4f, 25.4f, 25.4f}));
  // The comparison is exact, so the order of the multiplications matters here and in the area
  // below.
  EXPECT_EQ(r.volumeMm3, 25.4 * 25.4 * 25.4);
  EXPECT_EQ(r.surfaceAreaMm2, 6 * (25.4 * 25.4));
  EXPECT_EQ(r.triangleCount, 12);
  EXPECT_EQ(r.degenerateTriangleCount, 3);
  EXPECT_EQ(r.filament, mesh::FilamentEstimator::estimate(r.volumeMm3, r.surfaceAreaMm2, 20,
                                                          mesh::FilamentMaterial::pla, 1.75));
  // Stops the test before the next line would dereference an empty optional.
  ASSERT_TRUE(r.cost);
  // The price is per kilogram, hence the division of the grams by 1000.
  EXPECT_EQ(*r.cost, r.filament.weightGrams / 1000 * 20);
  // The millimetres are turned back into the display unit, with three decimals for inches where
  // millimetres get two.
  EXPECT_EQ(r.reportText(DisplayUnit::inch, QLocale("en_US")).split('\n')[1],
            text("Size: 1.000 × 1.000 × 1.000 in"));

  // Stats without any bounds set must report a size of zero.
  mesh::MeshStats empty;
  EXPECT_EQ(report(empty).sizeMm, (mesh::Vec3{0, 0, 0}));
}

TEST(PrintReport, TextInEnglish) {
  // Volume is divided by 1000 and area by 100 for centimetres. 3.9 g at 20 per kg costs about
  // 0.078, shown as $0.08.
  EXPECT_EQ(report().reportText(DisplayUnit::millimeter, QLocale("en_US")),
            text("part.stl\n"
                 "Size: 1,234.50 × 20.00 × 8.25 mm\n"
                 "Volume: 8.00 cm³\n"
                 "Surface area: 24.00 cm²\n"
                 "Triangles: 1,234,567\n"
                 "Watertight: yes\n"
                 "Filament (PLA, 1.75 mm, 20% infill): 3.9 g, 1.30 m\n"
                 "Filament cost: $0.08\n"
                 "Estimate only: walls, infill pattern and supports in your slicer change the "
                 "real numbers."));
}

TEST(PrintReport, TextInOtherLocales) {
  // The expected texts contain these no-break spaces: U+00A0 before the euro sign, and the narrow
  // U+202F between French digit groups.
  const QString nbsp = QString(QChar(0x00A0));
  const QString nnbsp = QString(QChar(0x202F));
  FilamentSettings euro = FilamentSettings::defaults("EUR");
  euro.pricePerKg = 2000;
  FilamentSettings yen = FilamentSettings::defaults("JPY");
  // About 3.89 g at 300000 per kg gives 1,167 yen, enough to show digit grouping and the absence
  // of decimals. The default 3000 would give about 12.
  yen.pricePerKg = 300000;
  const struct {
    const char* locale;
    FilamentSettings settings;
    QString size, triangles, filament, cost;
  } cases[] = {
      {"de_DE", euro, text("Size: 1.234,50 × 20,00 × 8,25 mm"), "Triangles: 1.234.567",
       "Filament (PLA, 1,75 mm, 20% infill): 3,9 g, 1,30 m",
       "Filament cost: 7,78" + nbsp + text("€")},
      {"fr_FR", euro, "Size: 1" + nnbsp + text("234,50 × 20,00 × 8,25 mm"),
       "Triangles: 1" + nnbsp + "234" + nnbsp + "567",
       "Filament (PLA, 1,75 mm, 20% infill): 3,9 g, 1,30 m",
       "Filament cost: 7,78" + nbsp + text("€")},
      {"ja_JP", yen, text("Size: 1,234.50 × 20.00 × 8.25 mm"), "Triangles: 1,234,567",
       "Filament (PLA, 1.75 mm, 20% infill): 3.9 g, 1.30 m", text("Filament cost: ￥1,167")},
      {"en_US", yen, text("Size: 1,234.50 × 20.00 × 8.25 mm"), "Triangles: 1,234,567",
       "Filament (PLA, 1.75 mm, 20% infill): 3.9 g, 1.30 m", text("Filament cost: ¥1,167")},
  };
  for (const auto& c : cases) {
    const QStringList lines =
        report(boxStats(), c.settings).reportText(DisplayUnit::millimeter, QLocale(c.locale))
            .split('\n');
    // The lines are read by index below. With no warnings there are nine: name, size, volume,
    // area, triangles, watertight, filament, cost and the closing estimate note.
    ASSERT_EQ(lines.size(), 9) << c.locale;
    EXPECT_EQ(lines[1], c.size) << c.locale;
    EXPECT_EQ(lines[4], c.triangles) << c.locale;
    EXPECT_EQ(lines[6], c.filament) << c.locale;
    EXPECT_EQ(lines[7], c.cost) << c.locale;
  }
}

TEST(PrintReport, NoCostWithoutAUsablePrice) {
  // NaN compares false with everything, so a check written as price <= 0 would let it through.
  for (double price : {0.0, -1.0, std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()}) {
    FilamentSettings settings = FilamentSettings::defaults("USD");
    settings.pricePerKg = price;
    const PrintReport r = report(boxStats(), settings);
    EXPECT_FALSE(r.cost) << price;
    EXPECT_FALSE(r.reportText(DisplayUnit::millimeter, QLocale("en_US")).contains("cost"))
        << price;
    // Both the cost and the currency column stay empty, which leaves the row ending in two commas.
    EXPECT_TRUE(QString::fromStdString(r.csvRow()).endsWith(",,")) << r.csvRow();
  }
}

TEST(PrintReport, InfillIsClampedBeforeTheEstimate) {
  // 4294967316 is 2^32 + 20, so narrowing to int before clamping would give 20 instead of 100.
  const struct {
    int64_t stored;
    int used;
  } cases[] = {{150, 100}, {4'294'967'316, 100}, {-5, 0}, {35, 35},
               {std::numeric_limits<int64_t>::min(), 0}};
  for (const auto& c : cases) {
    FilamentSettings settings = FilamentSettings::defaults("USD");
    settings.infillPercent = c.stored;
    const PrintReport r = report(boxStats(), settings);
    EXPECT_EQ(r.usedInfillPercent(), c.used);
    // The clamp affects the estimate and the text; the stored setting keeps its value.
    EXPECT_EQ(r.settings.infillPercent, c.stored);
    EXPECT_EQ(r.filament.infill, c.used / 100.0) << c.stored;
    EXPECT_TRUE(r.reportText(DisplayUnit::millimeter, QLocale("en_US"))
                    .contains(", " + QString::number(c.used) + "% infill)"))
        << c.stored;
  }
}

TEST(PrintReport, WarningsAndWatertight) {
  mesh::MeshStats stats = boxStats();
  stats.isOriented = false;
  PrintReport r = report(stats);
  // A closed mesh with inward faces fails isWatertight(), yet its text line below still says yes.
  EXPECT_FALSE(r.isWatertight());
  EXPECT_EQ(r.warnings(),
            QStringList{"Some faces point inward: the slicer may need to repair the model."});
  const QStringList lines = r.reportText(DisplayUnit::millimeter, QLocale("en_US")).split('\n');
  EXPECT_EQ(lines[5], "Watertight: yes");
  // Warnings come after the cost line and before the estimate note, which stays last.
  EXPECT_EQ(lines[8], "Note: Some faces point inward: the slicer may need to repair the model.");
  EXPECT_EQ(lines.back(),
            "Estimate only: walls, infill pattern and supports in your slicer change the real "
            "numbers.");

  stats = boxStats();
  stats.isClosed = false;
  stats.isOriented = false;
  stats.degenerateTriangleCount = 12345;
  stats.bounds = mesh::Bounds(0, 0, 0, 0.5f, 0.25f, 0.1f);
  r = report(stats);
  EXPECT_FALSE(r.isWatertight());
  // The order of the warnings is fixed, and the triangle count carries no digit grouping, unlike
  // the Triangles line.
  EXPECT_EQ(r.warnings(),
            (QStringList{"The mesh has holes: volume and filament are approximate.",
                         "Some faces point inward: the slicer may need to repair the model.",
                         "12345 zero-area triangles.",
                         "The model is smaller than 1 mm: it may be in meters or inches."}));

  stats = boxStats();
  // An unset flag means the check was not made. That gives no warning, but an unchecked closedness
  // does not count as watertight.
  stats.isClosed.reset();
  stats.isOriented.reset();
  r = report(stats);
  EXPECT_FALSE(r.isWatertight());
  EXPECT_TRUE(r.warnings().isEmpty());
  EXPECT_EQ(r.reportText(DisplayUnit::millimeter, QLocale("en_US")).split('\n')[5],
            "Watertight: not checked");

  stats = boxStats();
  // Unknown orientation does not stop a closed mesh from being watertight; orientation known to be
  // wrong does.
  stats.isOriented.reset();
  EXPECT_TRUE(report(stats).isWatertight());
}

TEST(PrintReport, SizeWarningsAtTheirLimits) {
  const QString small = "The model is smaller than 1 mm: it may be in meters or inches.";
  const QString large = "The model is larger than 2 m: it may be in microns or a different unit.";
  // Both limits are exclusive, so exactly 1 and 2000 pass, and a size of 0 gives no warning
  // either.
  const struct {
    float largest;
    QStringList warnings;
  } cases[] = {
      {0, {}},
      {std::nextafter(0.0f, 1.0f), {small}},
      {0.999f, {small}},
      {1, {}},
      {2000, {}},
      {std::nextafter(2000.0f, 3000.0f), {large}},
  };
  for (const auto& c : cases) {
    mesh::MeshStats stats = boxStats();
    // The longest side decides. For the row with 1, x is 0.5 and z is 0, yet no warning is due
    // because y reaches 1.
    stats.bounds = mesh::Bounds(0, 0, 0, c.largest / 2, c.largest, 0);
    EXPECT_EQ(report(stats).warnings(), c.warnings) << c.largest;
  }
}

TEST(PrintReport, CsvRow) {
  EXPECT_EQ(PrintReport::csvHeader(),
            "file,format,size_x_mm,size_y_mm,size_z_mm,volume_cm3,area_cm2,triangles,"
            "watertight,filament_g,filament_m,cost,currency");
  // Numbers carry no grouping commas, which would split a value over two columns.
  EXPECT_EQ(report().csvRow(),
            "\"part.stl\",stl,1234.50,20.00,8.25,8.000,24.00,1234567,yes,3.9,1.30,0.08,USD");

  mesh::MeshStats stats = boxStats();
  stats.isClosed.reset();
  // XYZ has no default price, so the cost and currency columns stay empty, as does watertight for
  // the unset flag.
  FilamentSettings settings = FilamentSettings::defaults("XYZ");
  PrintReport r("say \"hi\".obj", MeshFormat::obj, stats, LengthUnit::millimeter, settings);
  // Quotes inside the file name are doubled, as CSV requires.
  EXPECT_EQ(r.csvRow(), "\"say \"\"hi\"\".obj\",obj,1234.50,20.00,8.25,8.000,24.00,1234567,,3.9,"
                        "1.30,,");
  r.format = MeshFormat::threeMF;
  EXPECT_TRUE(r.csvRow().starts_with("\"say \"\"hi\"\".obj\",3mf,"));
}

TEST(PrintReport, EqualityCoversEveryField) {
  const PrintReport a = report();
  PrintReport b = a;
  EXPECT_EQ(a, b);
  b.cost.reset();
  EXPECT_NE(a, b);
  // Copying a again undoes the previous change, so each inequality comes from a single field.
  b = a;
  b.settings.currencyCode = "usd";
  EXPECT_NE(a, b);
  b = a;
  b.isOriented.reset();
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace quenlo::core
