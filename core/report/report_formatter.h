// The number texts of the print report, the inspector, the window subtitle,
// the measure and section bars and the export sheet, in one locale: its
// decimal and grouping separators and exactly the stated fraction digits.
// Callers pass QLocale::system() as the user's locale.
#pragma once

#include <cstdint>
#include <utility>

#include <QLocale>
#include <QString>

#include "core/report/display_unit.h"
#include "mesh/vec3.h"

namespace quenlo::core {

struct ReportFormatter {
  QLocale locale;

  explicit ReportFormatter(QLocale locale) : locale(std::move(locale)) {}

  // The value with exactly `digits` fraction digits and the locale's
  // grouping.
  QString decimalText(int digits, double value) const;
  // The integer with the locale's grouping.
  QString integerText(int64_t value) const;
  // The amount as money in the currency `code`: the locale's symbol and
  // placement, the currency's own fraction digits, the same separators as
  // decimalText. A code that is not three ASCII letters is not a currency:
  // decimalText with 2 digits, then a space and the code when not empty.
  QString currencyText(const QString& code, double amount) const;
  // mm³ as cm³ with 2 digits: "12.35 cm³".
  QString volumeText(double cubicMillimeters) const;
  // mm² as cm² with 2 digits: "12.35 cm²".
  QString areaText(double squareMillimeters) const;
  // The length in the unit: 3 digits for inches; for millimetres 2 digits
  // below 100 in magnitude, else 1; then a space and the symbol ("12.35 mm",
  // "123.5 mm", "0.486 in").
  QString lengthText(DisplayUnit unit, double millimeters) const;
  // x × y × z in the unit with 2 digits for millimetres and 3 for inches at
  // every magnitude, then a space and the symbol: "20.00 × 15.50 × 8.25 mm".
  QString sizeText(DisplayUnit unit, mesh::Vec3 sizeMillimeters) const;
};

}  // namespace quenlo::core
