/*
 * Computes the print figures of a model from its mesh statistics and the filament settings, then
 * writes them as localized text or as a CSV line. The constructor does the computing in a fixed
 * order: units are converted first, the estimate takes the converted volume and area, and the cost
 * takes the estimate's weight. The text methods read the public fields as they stand, so changing
 * settings afterwards does not update filament or cost.
 */
#include "core/report/print_report.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/report/decimal_text.h"
#include "core/report/report_formatter.h"

namespace quenlo::core {

PrintReport::PrintReport(QString name, mesh::MeshFormat fileFormat, const mesh::MeshStats& stats,
                         mesh::LengthUnit fileUnit, FilamentSettings filamentSettings)
    : fileName(std::move(name)), format(fileFormat), settings(std::move(filamentSettings)) {
  const double k = mesh::millimeters(fileUnit);
  const mesh::Vec3 size = stats.bounds.size();
  // Scaled in double and narrowed to float once at the end. With k = 25.4 a side of 2 becomes 50.8
  // mm.
  sizeMm = {float(double(size.x) * k), float(double(size.y) * k), float(double(size.z) * k)};
  // Volume grows with the cube of the unit and area with its square: with k = 25.4, one cubic unit
  // is 16387.064 mm³ and one square unit 645.16 mm². fabs keeps a negative volume out of the
  // estimate.
  volumeMm3 = std::fabs(stats.volume) * (k * k * k);
  surfaceAreaMm2 = stats.surfaceArea * (k * k);
  triangleCount = stats.triangleCount;
  objectCount = stats.objectCount;
  isClosed = stats.isClosed;
  isOriented = stats.isOriented;
  degenerateTriangleCount = stats.degenerateTriangleCount;
  // Reads the members set above, and settings rather than the parameter, which has been moved
  // from.
  filament = mesh::FilamentEstimator::estimate(volumeMm3, surfaceAreaMm2, usedInfillPercent(),
                                               settings.material, settings.diameterMm);
  // 250 g at 20 per kilogram cost 5. Without a cost the report drops its cost line and the CSV
  // line leaves its last two fields empty.
  if (std::isfinite(settings.pricePerKg) && settings.pricePerKg > 0)
    cost = filament.weightGrams / 1000 * settings.pricePerKg;
}

int PrintReport::usedInfillPercent() const {
  // Clamped in 64 bits before narrowing: 4294967346 gives 100, while casting it to int first would
  // give 50.
  return int(std::clamp<int64_t>(settings.infillPercent, 0, 100));
}

bool PrintReport::isWatertight() const { return isClosed == true && isOriented != false; }

QStringList PrintReport::warnings() const {
  QStringList notes;
  // An absent optional equals neither true nor false, so a skipped check adds no note here or
  // below.
  if (isClosed == false)
    notes << QStringLiteral("The mesh has holes: volume and filament are approximate.");
  if (isOriented == false)
    notes << QStringLiteral("Some faces point inward: the slicer may need to repair the model.");
  if (degenerateTriangleCount > 0)
    notes << QString::number(degenerateTriangleCount) + QStringLiteral(" zero-area triangles.");
  // Only the longest side counts: a sheet of 200 × 200 × 0.5 mm gets no size note. Neither does an
  // extent of 0, nor one of exactly 1 or 2000 mm.
  const float largest = std::max({sizeMm.x, sizeMm.y, sizeMm.z});
  if (largest > 0 && largest < 1)
    notes << QStringLiteral("The model is smaller than 1 mm: it may be in meters or inches.");
  if (largest > 2000)
    notes << QStringLiteral(
        "The model is larger than 2 m: it may be in microns or a different unit.");
  return notes;
}

QString PrintReport::reportText(DisplayUnit unit, const QLocale& locale) const {
  const ReportFormatter formatter(locale);
  QStringList lines;
  lines << fileName;
  lines << QStringLiteral("Size: ") + formatter.sizeText(unit, sizeMm);
  lines << QStringLiteral("Volume: ") + formatter.decimalText(2, volumeMm3 / 1000) +
               QStringLiteral(" cm³");
  lines << QStringLiteral("Surface area: ") + formatter.decimalText(2, surfaceAreaMm2 / 100) +
               QStringLiteral(" cm²");
  lines << QStringLiteral("Triangles: ") + formatter.integerText(triangleCount);
  // The absent case comes first because dereferencing an empty optional is undefined.
  lines << QStringLiteral("Watertight: ") +
               (!isClosed ? QStringLiteral("not checked")
                          : *isClosed ? QStringLiteral("yes") : QStringLiteral("no"));
  lines << QStringLiteral("Filament (") + QLatin1String(mesh::label(settings.material).data()) +
               QStringLiteral(", ") + formatter.decimalText(2, settings.diameterMm) +
               QStringLiteral(" mm, ") + QString::number(usedInfillPercent()) +
               QStringLiteral("% infill): ") + formatter.decimalText(1, filament.weightGrams) +
               QStringLiteral(" g, ") + formatter.decimalText(2, filament.lengthMeters) +
               QStringLiteral(" m");
  if (cost)
    lines << QStringLiteral("Filament cost: ") +
                 formatter.currencyText(settings.currencyCode, *cost);
  for (const QString& note : warnings()) lines << QStringLiteral("Note: ") + note;
  lines << QStringLiteral(
      "Estimate only: walls, infill pattern and supports in your slicer change the real numbers.");
  return lines.join(QLatin1Char('\n'));
}

const std::string& PrintReport::csvHeader() {
  // The column order must match the order in which csvRow appends its fields.
  static const std::string header =
      "file,format,size_x_mm,size_y_mm,size_z_mm,volume_cm3,area_cm2,triangles,watertight,"
      "filament_g,filament_m,cost,currency";
  return header;
}

std::string PrintReport::csvRow() const {
  // The name is quoted and its inner quotes doubled, so a comma or line break in it stays within
  // one field: a"b.stl becomes "a""b.stl".
  std::string row = "\"";
  for (char c : fileName.toStdString()) {
    if (c == '"') row += '"';
    row += c;
  }
  row += "\",";
  row += mesh::fileExtension(format);
  // reportDecimal writes a point in any locale; a decimal comma would split the number into two
  // fields.
  for (float size : {sizeMm.x, sizeMm.y, sizeMm.z}) row += ',' + reportDecimal(2, size);
  row += ',' + reportDecimal(3, volumeMm3 / 1000);
  row += ',' + reportDecimal(2, surfaceAreaMm2 / 100);
  row += ',' + std::to_string(triangleCount);
  row += ',';
  // A skipped check leaves the field empty, but its comma is already written, so later columns
  // keep their places.
  if (isClosed) row += *isClosed ? "yes" : "no";
  row += ',' + reportDecimal(1, filament.weightGrams);
  row += ',' + reportDecimal(2, filament.lengthMeters);
  row += ',';
  if (cost) row += reportDecimal(2, *cost);
  row += ',';
  if (cost) row += settings.currencyCode.toStdString();
  return row;
}

}  // namespace quenlo::core
