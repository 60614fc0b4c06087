/*
 * Turns a tab's print report and loaded model into the texts and flags of an InspectorRows, and
 * holds the conversions the column's controls use. rows() formats the report's numbers through one
 * ReportFormatter, then adds the load warnings behind the report's own and notes through
 * leavesDataOut which of them tell of lost data. The slider and price functions translate between
 * stored values and what a control shows or the user types. The functions keep no state between
 * calls.
 */
#include "app/viewer/inspector_model.h"

#include <QLocale>

#include <cmath>

#include "app/base/app_settings.h"
#include "app/viewer/viewer_model.h"
#include "core/report/print_report.h"
#include "core/report/report_formatter.h"
#include "mesh/read/load_warning_text.h"

namespace quenlo::app::InspectorModel {
namespace {

CheckResult checkOf(std::optional<bool> value) {
  if (!value) return CheckResult::notChecked;
  return *value ? CheckResult::yes : CheckResult::no;
}

}  // namespace

std::optional<InspectorRows> rows(const ViewerModel& model, const AppSettings& settings,
                                  const QLocale& locale) {
  const std::optional<core::PrintReport> report = model.printReport();
  const std::shared_ptr<const mesh::LoadedModel>& loaded = model.loaded();
  // The report and the loaded model can each be absent, and the code below dereferences both.
  if (!report || !loaded) return std::nullopt;
  const core::ReportFormatter f(locale);
  const core::DisplayUnit unit = settings.displayUnit();

  InspectorRows r;
  r.width = f.lengthText(unit, report->sizeMm.x);
  r.depth = f.lengthText(unit, report->sizeMm.y);
  r.height = f.lengthText(unit, report->sizeMm.z);
  if (loaded->unit) r.fileUnitValue = unitName(*loaded->unit);
  r.volume = f.volumeText(report->volumeMm3);
  r.surfaceArea = f.areaText(report->surfaceAreaMm2);
  r.filament = f.decimalText(1, report->filament.weightGrams) + QStringLiteral(" g · ") +
               f.decimalText(2, report->filament.lengthMeters) + QStringLiteral(" m");
  if (report->cost)
    r.cost = f.currencyText(settings.filament().currencyCode, *report->cost);
  r.format = formatName(loaded->format);
  r.triangles = f.integerText(report->triangleCount);
  if (report->objectCount >= 2) r.objects = QString::number(report->objectCount);
  r.watertight = checkOf(report->isClosed);
  r.normalsConsistent = checkOf(report->isOriented);
  // The count of the reduced mesh on screen (drawnTriangleCount is the
  // source's count).
  if (loaded->simplified) r.simplifiedNote = simplifiedNote(loaded->mesh->triangleCount, locale);
  // This replaces the list, so it has to come before the loop that appends to it.
  r.warnings = report->warnings();
  // What the read found short of a whole, clean model, after the report's
  // own warnings (the print report's text keeps only those).
  const mesh::GroupedNumber grouped = [&f](int64_t n) { return f.integerText(n).toStdString(); };
  for (const mesh::LoadWarning& warning : loaded->warnings) {
    // The size before the append is the index the sentence is about to get: after two report
    // warnings, a truncated file's warning is noted as 2. Appending first would make it one too
    // high.
    if (leavesDataOut(warning)) r.readInPart << r.warnings.size();
    r.warnings << QString::fromStdString(mesh::loadWarningText(warning, loaded->format, grouped));
  }
  return r;
}

bool leavesDataOut(const mesh::LoadWarning& warning) {
  switch (warning.kind) {
    case mesh::LoadWarning::Kind::truncated:
    case mesh::LoadWarning::Kind::nonFiniteTrianglesSkipped:
    case mesh::LoadWarning::Kind::invalidFacesSkipped:
    case mesh::LoadWarning::Kind::materialLibraryMissing:
      return true;
    // Declared 100 and read 90 is a loss; declared 100 and read 120 is not.
    case mesh::LoadWarning::Kind::triangleCountMismatch:
      return warning.actual < warning.declared;
    case mesh::LoadWarning::Kind::openedFromArchive:
      return warning.modelCount >= 2;
    case mesh::LoadWarning::Kind::undeclaredValuesIgnored:
      return false;
  }
  // The switch has no default, so a new kind without a case of its own ends up here and counts as
  // no loss.
  return false;
}

QString formatName(mesh::MeshFormat format) {
  switch (format) {
    case mesh::MeshFormat::stlBinary: return QStringLiteral("STL (binary)");
    case mesh::MeshFormat::stlAscii: return QStringLiteral("STL (ASCII)");
    case mesh::MeshFormat::obj: return QStringLiteral("OBJ");
    case mesh::MeshFormat::ply: return QStringLiteral("PLY");
    case mesh::MeshFormat::threeMF: return QStringLiteral("3MF");
  }
  return {};
}

QString unitName(mesh::LengthUnit unit) {
  switch (unit) {
    case mesh::LengthUnit::micron: return QStringLiteral("Microns");
    case mesh::LengthUnit::millimeter: return QStringLiteral("Millimeters");
    case mesh::LengthUnit::centimeter: return QStringLiteral("Centimeters");
    case mesh::LengthUnit::meter: return QStringLiteral("Meters");
    case mesh::LengthUnit::inch: return QStringLiteral("Inches");
    case mesh::LengthUnit::foot: return QStringLiteral("Feet");
  }
  return {};
}

QString simplifiedNote(int64_t shownTriangles, const QLocale& locale) {
  return QStringLiteral("Shown simplified (") +
         core::ReportFormatter(locale).integerText(shownTriangles) +
         QStringLiteral(
             " triangles) for speed. Size, volume, the print report and exports use the full "
             "model; measuring and sections use the simplified surface (within a fraction of a "
             "millimeter).");
}

// The limits are handled first, so the arithmetic sees only 1 to 99. 37 gives 79 / 10 = 7, which
// stands for 35 %; 38 gives 81 / 10 = 8, which stands for 40 %.
int infillSliderPosition(int64_t infillPercent) {
  if (infillPercent <= 0) return 0;
  if (infillPercent >= 100) return 20;
  // Halves away from zero, as the nearest step of 5.
  return static_cast<int>((infillPercent * 2 + 5) / 10);
}

QString infillText(int64_t infillPercent) {
  return QString::number(infillPercent) + QLatin1Char('%');
}

QString priceText(double price, const QLocale& locale) {
  if (!std::isfinite(price)) return {};
  QString text = locale.toString(std::round(price * 100) / 100, 'f', 2);
  const QString decimal = locale.decimalPoint();
  // Without a decimal point the zeros at the end belong to the whole number, and the loop below
  // would cut "100" down to "1". With one, "19.50" becomes "19.5", and "20.00" becomes "20." and
  // then "20".
  if (!text.contains(decimal)) return text;
  while (text.endsWith(locale.zeroDigit())) text.chop(locale.zeroDigit().size());
  if (text.endsWith(decimal)) text.chop(decimal.size());
  return text;
}

std::optional<double> parsePrice(const QString& text, const QLocale& locale) {
  bool ok = false;
  const double value = locale.toDouble(text.trimmed(), &ok);
  // The sign is tested before rounding, so -0.001 is refused and not rounded to zero. Empty text
  // fails the conversion.
  if (!ok || !std::isfinite(value) || value < 0) return std::nullopt;
  const double rounded = std::round(value * 100) / 100;
  // Times 100, a huge price such as 1e307 leaves the range of a double; it is then kept as it was
  // read.
  if (!std::isfinite(rounded)) return value;
  return rounded;
}

}  // namespace quenlo::app::InspectorModel
