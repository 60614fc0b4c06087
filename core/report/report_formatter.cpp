/*
 * Writes numbers, measurements and money as text in one locale. Measurements are converted to the
 * shown unit and passed to decimalText, which leaves the separators to QLocale. Money goes through
 * ICU formatters that are made on first use and shared by all ReportFormatter objects, so finding
 * one and formatting with it happen under one lock. When ICU cannot serve a code or an amount,
 * currencyText falls back to the plain number followed by the code.
 */
#include "core/report/report_formatter.h"

#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include <unicode/unum.h>

namespace quenlo::core {

namespace {

// Three ASCII letters: the only codes handed to ICU. ICU shows the locale's
// own currency for anything else ("12,50 €" for "EURO" in de_DE).
bool isCurrencyCode(const QString& code) {
  if (code.size() != 3) return false;
  for (QChar c : code) {
    const char16_t u = c.unicode();
    if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z'))) return false;
  }
  return true;
}

struct FormatCloser {
  void operator()(UNumberFormat* format) const { unum_close(format); }
};

void setSymbol(UNumberFormat* format, UNumberFormatSymbol symbol, const QString& text,
               UErrorCode& status) {
  // An empty text leaves the symbol ICU chose for the locale.
  if (text.isEmpty()) return;
  unum_setSymbol(format, symbol, reinterpret_cast<const UChar*>(text.utf16()),
                 int32_t(text.size()), &status);
}

// Opening an ICU formatter takes far longer than a whole report, so the
// few made are kept for the process. A formatter is used by one thread at a
// time: every use holds this lock.
std::mutex currencyFormatsLock;

// An ICU currency formatter for the locale and code, with the locale's
// separators and minus sign as decimalText writes them; null when ICU
// cannot make one. Called with currencyFormatsLock held.
UNumberFormat* currencyFormat(const QLocale& locale, const QString& code) {
  using Owned = std::unique_ptr<UNumberFormat, FormatCloser>;
  static std::map<QString, Owned> made;
  const bool omitGroups = locale.numberOptions() & QLocale::OmitGroupSeparator;
  // The separators belong in the key because the system locale can carry the user's own under an
  // unchanged name. A key looks like "de_DE|EUR|,|.|-|1".
  const QString key = locale.name() + QLatin1Char('|') + code + QLatin1Char('|') +
                      locale.decimalPoint() + QLatin1Char('|') + locale.groupSeparator() +
                      QLatin1Char('|') + locale.negativeSign() +
                      (omitGroups ? QLatin1String("|0") : QLatin1String("|1"));
  if (const auto found = made.find(key); found != made.end()) return found->second.get();

  UErrorCode status = U_ZERO_ERROR;
  const QByteArray localeName = locale.name().toLatin1();
  Owned format(unum_open(UNUM_CURRENCY, nullptr, 0, localeName.constData(), nullptr, &status));
  // A failure is not stored, so the next call with this key tries again.
  if (U_FAILURE(status) || !format) return nullptr;
  // The length can be fixed at 3 because currencyText passes on only codes that isCurrencyCode
  // accepts.
  unum_setTextAttribute(format.get(), UNUM_CURRENCY_CODE,
                        reinterpret_cast<const UChar*>(code.utf16()), 3, &status);
  setSymbol(format.get(), UNUM_DECIMAL_SEPARATOR_SYMBOL, locale.decimalPoint(), status);
  // ICU keeps separate separators for money, so both the plain and the monetary ones are set.
  setSymbol(format.get(), UNUM_MONETARY_SEPARATOR_SYMBOL, locale.decimalPoint(), status);
  setSymbol(format.get(), UNUM_GROUPING_SEPARATOR_SYMBOL, locale.groupSeparator(), status);
  setSymbol(format.get(), UNUM_MONETARY_GROUPING_SEPARATOR_SYMBOL, locale.groupSeparator(),
            status);
  setSymbol(format.get(), UNUM_MINUS_SIGN_SYMBOL, locale.negativeSign(), status);
  if (omitGroups) unum_setAttribute(format.get(), UNUM_GROUPING_USED, 0);
  // ICU calls do nothing once status holds a failure, so this one check covers all the settings
  // above.
  if (U_FAILURE(status)) return nullptr;
  // Clearing closes every formatter held, so a pointer returned earlier is valid only until the
  // lock is released.
  if (made.size() >= 16) made.clear();
  return made.emplace(key, std::move(format)).first->second.get();
}

}  // namespace

QString ReportFormatter::decimalText(int digits, double value) const {
  // A negative count becomes 0 here, while formatDecimal takes it as 6.
  return locale.toString(value, 'f', digits < 0 ? 0 : digits);
}

QString ReportFormatter::integerText(int64_t value) const {
  return locale.toString(qlonglong(value));
}

QString ReportFormatter::currencyText(const QString& code, double amount) const {
  const auto plain = [&] {
    QString text = decimalText(2, amount);
    if (!code.isEmpty()) text += QLatin1Char(' ') + code;
    return text;
  };
  if (!isCurrencyCode(code)) return plain();

  UChar buffer[128];
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  {
    // Held through the formatting too, since another thread's call could clear the map and close
    // this formatter.
    std::lock_guard lock(currencyFormatsLock);
    UNumberFormat* format = currencyFormat(locale, code.toUpper());
    if (!format) return plain();
    length = unum_formatDouble(format, amount, buffer, 128, nullptr, &status);
  }
  // For a text that does not fit, ICU reports a failure and the length it needs. One of exactly
  // 128 units fits without a terminator, so the length is passed on below.
  if (U_FAILURE(status) || length > 128) return plain();
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), length);
}

QString ReportFormatter::volumeText(double cubicMillimeters) const {
  // 1 cm³ is 1000 mm³, so 12500 gives "12.50 cm³".
  return decimalText(2, cubicMillimeters / 1000) + QStringLiteral(" cm³");
}

QString ReportFormatter::areaText(double squareMillimeters) const {
  return decimalText(2, squareMillimeters / 100) + QStringLiteral(" cm²");
}

QString ReportFormatter::lengthText(DisplayUnit unit, double length) const {
  const double value = length / millimeters(unit);
  // The digits are chosen before rounding: 99.996 mm is below 100 and shows as 100.00, while 100
  // shows as 100.0.
  const int digits = unit == DisplayUnit::inch ? 3 : std::fabs(value) < 100 ? 2 : 1;
  // data() can serve as a C string because symbol returns views of whole literals.
  return decimalText(digits, value) + QLatin1Char(' ') + QLatin1String(symbol(unit).data());
}

QString ReportFormatter::sizeText(DisplayUnit unit, mesh::Vec3 size) const {
  const double perUnit = millimeters(unit);
  const int digits = unit == DisplayUnit::inch ? 3 : 2;
  const QLatin1String unitSymbol(symbol(unit).data(), qsizetype(symbol(unit).size()));
  QString text;
  text.reserve(64);
  text += decimalText(digits, size.x / perUnit);
  text += QStringLiteral(" × ");
  text += decimalText(digits, size.y / perUnit);
  text += QStringLiteral(" × ");
  text += decimalText(digits, size.z / perUnit);
  text += QLatin1Char(' ');
  text += unitSymbol;
  return text;
}

}  // namespace quenlo::core
