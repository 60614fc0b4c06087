/*
 * Checks the texts ReportFormatter makes from numbers, money amounts and measurements in several
 * locales. Each test gets its formatters from in() and compares whole strings, so a wrong kind of
 * space or a wrong currency sign fails. Most expectations are written out by hand in tables; one
 * loop instead holds currencyText against decimalText. The thread test makes the same currency
 * calls on eight threads and compares what they collected.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <QLocale>
#include <QString>

#include "core/report/report_formatter.h"
#include "tests/core/qt_printers.h"

namespace quenlo::core {
namespace {

// U+00A0 no-break space, U+202F narrow no-break space.
const QString nbsp = QString(QChar(0x00A0));
// The two look alike when printed: fr_FR groups digits with the narrow one but puts the wide one
// before the currency sign.
const QString nnbsp = QString(QChar(0x202F));

ReportFormatter in(const char* name) { return ReportFormatter(QLocale(QString::fromLatin1(name))); }

TEST(ReportFormatter, NumbersFollowTheLocale) {
  const struct {
    const char* locale;
    QString decimal;   // 1234.5 with 2 digits
    // Not a tie: at one digit 0.125 lies nearer to 0.1 than to 0.2.
    QString negative;  // -0.125 with 1 digit
    QString integer;   // 1234567
  } cases[] = {
      {"en_US", "1,234.50", "-0.1", "1,234,567"},
      {"de_DE", "1.234,50", "-0,1", "1.234.567"},
      {"fr_FR", "1" + nnbsp + "234,50", "-0,1", "1" + nnbsp + "234" + nnbsp + "567"},
      {"ja_JP", "1,234.50", "-0.1", "1,234,567"},
  };
  for (const auto& c : cases) {
    const ReportFormatter f = in(c.locale);
    EXPECT_EQ(f.decimalText(2, 1234.5), c.decimal) << c.locale;
    EXPECT_EQ(f.decimalText(1, -0.125), c.negative) << c.locale;
    EXPECT_EQ(f.integerText(1234567), c.integer) << c.locale;
    // With no decimals asked for, the decimal separator goes too.
    EXPECT_EQ(f.decimalText(0, 7), "7") << c.locale;
  }
  EXPECT_EQ(in("en_US").decimalText(3, 1.5), "1.500");
  // The magnitude is one more than int64_t can hold, so formatting by negating first would
  // overflow.
  EXPECT_EQ(in("en_US").integerText(std::numeric_limits<int64_t>::min()),
            "-9,223,372,036,854,775,808");
}

TEST(ReportFormatter, CurrencyUsesItsOwnDigitsAndTheLocaleSeparators) {
  // The currency sets the number of decimals and the locale sets separators and sign position:
  // 1234.4 JPY loses its decimals in en_US, de_DE and ja_JP alike.
  const struct {
    const char* locale;
    const char* code;
    double amount;
    QString text;
  } cases[] = {
      {"en_US", "EUR", 1234.5, QString::fromUtf8("€1,234.50")},
      {"en_US", "USD", 12.5, "$12.50"},
      {"en_US", "JPY", 1234.4, QString::fromUtf8("¥1,234")},
      {"de_DE", "EUR", 1234.5, "1.234,50" + nbsp + QString::fromUtf8("€")},
      {"de_DE", "JPY", 1234.4, "1.234" + nbsp + QString::fromUtf8("¥")},
      {"fr_FR", "EUR", 1234.5, "1" + nnbsp + "234,50" + nbsp + QString::fromUtf8("€")},
      {"ja_JP", "JPY", 1234.4, QString::fromUtf8("￥1,234")},
      {"ja_JP", "EUR", 12.5, QString::fromUtf8("€12.50")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(in(c.locale).currencyText(c.code, c.amount), c.text) << c.locale << " " << c.code;

  // Whatever the locale's own currency conventions, the amount reads as
  // decimalText reads it.
  for (const char* locale : {"en_US", "de_DE", "fr_FR", "ja_JP", "de_CH", "sv_SE", "C"}) {
    const ReportFormatter f = in(locale);
    for (const char* code : {"EUR", "USD", "GBP", "CHF"}) {
      // Looks for the number inside the text because the sign and its place differ by locale. The
      // amount needs two group separators, and .25 is exact in binary, so rounding plays no part.
      EXPECT_TRUE(f.currencyText(code, 1234567.25).contains(f.decimalText(2, 1234567.25)))
          << locale << " " << code << " " << f.currencyText(code, 1234567.25).toStdString();
      // Searches for the digits without the minus, which may stand apart from them, before the
      // currency sign for instance.
      EXPECT_TRUE(f.currencyText(code, -3.5).contains(f.decimalText(2, 3.5))) << locale;
    }
  }
}

TEST(ReportFormatter, CurrencyTextsFromManyThreadsAgree) {
  const char* locales[] = {"en_US", "de_DE", "fr_FR", "ja_JP"};
  const char* codes[] = {"EUR", "JPY", "USD", "GBP", "CHF"};
  // Sized before any thread starts, so each thread appends to its own element and no lock is
  // needed.
  std::vector<std::vector<QString>> seen(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round)
        for (const char* locale : locales)
          for (const char* code : codes) seen[t].push_back(in(locale).currencyText(code, 1234.5));
    });
  }
  for (auto& thread : threads) thread.join();
  for (size_t t = 1; t < seen.size(); ++t) EXPECT_EQ(seen[t], seen[0]);
  // Agreement alone would also hold if all threads were wrong in the same way, so one text is
  // pinned.
  EXPECT_EQ(seen[0][0], QString::fromUtf8("€1,234.50"));
}

TEST(ReportFormatter, CodesThatAreNotThreeLettersAreNotGuessed) {
  const struct {
    const char* locale;
    QString code;
    QString text;
  } cases[] = {
      {"de_DE", "EURO", "12,50 EURO"},
      {"de_DE", "", "12,50"},
      {"en_US", "US$", "1,234.50 US$"},
      {"en_US", "E1R", "1,234.50 E1R"},
      {"en_US", QString::fromUtf8("€UR"), QString::fromUtf8("1,234.50 €UR")},
  };
  for (const auto& c : cases) {
    // The string_view makes this compare characters; two const char pointers would compare
    // addresses.
    const double amount = c.locale == std::string_view("de_DE") ? 12.5 : 1234.5;
    EXPECT_EQ(in(c.locale).currencyText(c.code, amount), c.text) << c.code.toStdString();
  }
}

TEST(ReportFormatter, LengthAreaVolumeAndSize) {
  const ReportFormatter en = in("en_US");
  EXPECT_EQ(en.lengthText(DisplayUnit::millimeter, 99.994), "99.99 mm");
  EXPECT_EQ(en.lengthText(DisplayUnit::millimeter, 100), "100.0 mm");
  // The step from two decimals to one at 100 mm goes by magnitude, so this negative length gets
  // one.
  EXPECT_EQ(en.lengthText(DisplayUnit::millimeter, -123.45), "-123.5 mm");
  EXPECT_EQ(en.lengthText(DisplayUnit::millimeter, 12.345), "12.35 mm");  // 12.3450000000000006
  EXPECT_EQ(en.lengthText(DisplayUnit::inch, 12.3444), "0.486 in");
  EXPECT_EQ(en.lengthText(DisplayUnit::inch, 2540), "100.000 in");
  // Input is in cubic millimeters: 12345 / 1000 = 12.345, shown as 12.35. Areas divide by 100.
  EXPECT_EQ(en.volumeText(12345), QString::fromUtf8("12.35 cm³"));
  EXPECT_EQ(en.areaText(1234.4), QString::fromUtf8("12.34 cm²"));
  EXPECT_EQ(en.sizeText(DisplayUnit::millimeter, {20, 15.5f, 8.25f}),
            QString::fromUtf8("20.00 × 15.50 × 8.25 mm"));
  // Unlike lengthText, sizes in millimeters keep two decimals from 100 upwards.
  EXPECT_EQ(en.sizeText(DisplayUnit::millimeter, {1234.5f, 0.5f, 200000}),
            QString::fromUtf8("1,234.50 × 0.50 × 200,000.00 mm"));
  EXPECT_EQ(en.sizeText(DisplayUnit::inch, {25.4f, 25.4f, 25.4f}),
            QString::fromUtf8("1.000 × 1.000 × 1.000 in"));
  EXPECT_EQ(in("de_DE").sizeText(DisplayUnit::millimeter, {1234.5f, 2, 3}),
            QString::fromUtf8("1.234,50 × 2,00 × 3,00 mm"));
}

}  // namespace
}  // namespace quenlo::core
