/*
 * Checks the filament settings as a value: defaults by currency, equality, and the trip to JSON
 * and back. Decoding is strict about the presence and type of the five keys but does not judge
 * whether a number makes sense, so odd values are carried through for later code to handle.
 * Encoding refuses numbers JSON cannot hold. The last test covers the display units, whose raw
 * values, symbols and millimetre factors are fixed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <QJsonDocument>
#include <QJsonObject>

#include "core/report/display_unit.h"
#include "core/report/filament_settings.h"
#include "tests/core/qt_printers.h"

namespace quenlo::core {
namespace {

using mesh::FilamentMaterial;

// The price is looked up by the exact upper-case code. An unknown code such as "usd" or "EURO"
// gets price 0 but is still stored as given.
TEST(FilamentSettings, Defaults) {
  const struct {
    const char* code;
    double price;
  } cases[] = {{"USD", 20}, {"JPY", 3000}, {"EUR", 20},  {"IDR", 200000}, {"ZAR", 350},
               {"usd", 0},  {"XYZ", 0},    {"", 0},      {"EURO", 0}};
  for (const auto& c : cases) {
    const FilamentSettings settings = FilamentSettings::defaults(QString::fromLatin1(c.code));
    EXPECT_EQ(settings.material, FilamentMaterial::pla);
    EXPECT_EQ(settings.diameterMm, 1.75);
    EXPECT_EQ(settings.infillPercent, 20);
    EXPECT_EQ(settings.pricePerKg, c.price) << c.code;
    EXPECT_EQ(settings.currencyCode, QString::fromLatin1(c.code));
  }
  EXPECT_EQ(FilamentSettings::defaultPrices().size(), 26u);
}

TEST(FilamentSettings, EqualityIsIeee) {
  FilamentSettings a = FilamentSettings::defaults("EUR");
  FilamentSettings b = a;
  EXPECT_EQ(a, b);
  b.infillPercent = 21;
  EXPECT_NE(a, b);
  b = a;
  // Codes compare by case, so "eur" and "EUR" are different settings.
  b.currencyCode = "eur";
  EXPECT_NE(a, b);
  b = a;
  b.pricePerKg = std::numeric_limits<double>::quiet_NaN();
  // NaN differs from itself, so settings with a NaN price are unequal even to themselves. Code
  // that detects changes by comparing would see one every time.
  EXPECT_NE(b, b);
}

FilamentSettings decode(const char* json) { return FilamentSettings::fromJson(QByteArray(json)); }

TEST(FilamentSettings, JsonDecoding) {
  // The extra "theme" key is ignored, so the settings can be read from an object that holds more
  // than these five keys.
  const FilamentSettings full = decode(
      R"({"material":"petg","diameterMm":2.85,"infillPercent":35,"pricePerKg":24.5,)"
      R"("currencyCode":"GBP","theme":"dark"})");
  EXPECT_EQ(full, (FilamentSettings{FilamentMaterial::petg, 2.85, 35, 24.5, "GBP"}));
  // Values are carried as they are.
  const FilamentSettings odd = decode(
      R"({"material":"tpu","diameterMm":0,"infillPercent":4294967316,"pricePerKg":-3,)"
      R"("currencyCode":"usd"})");
  // This is 2^32 + 20. Passing through a 32-bit integer would turn it into a plausible 20.
  EXPECT_EQ(odd.infillPercent, 4294967316);
  EXPECT_EQ(odd.pricePerKg, -3);
  EXPECT_EQ(odd.currencyCode, "usd");
  // 2e1 is a whole number in exponent form and is accepted as 20, while 20.5 is refused below.
  EXPECT_EQ(decode(R"({"material":"abs","diameterMm":1.75,"infillPercent":2e1,"pricePerKg":1,)"
                   R"("currencyCode":"EUR"})")
                .infillPercent,
            20);
  // -2^63 is the smallest int64_t and still fits; 2^63, in the refused list, is one above the
  // largest.
  EXPECT_EQ(decode(R"({"material":"abs","diameterMm":1.75,"infillPercent":-9223372036854775808,)"
                   R"("pricePerKg":1,"currencyCode":"EUR"})")
                .infillPercent,
            std::numeric_limits<int64_t>::min());

  // The first five rows each lack one key. The others have a material or key in the wrong case, an
  // unknown material, a wrong type, a fractional or too large infill, an array at the top, or text
  // that is cut off or empty.
  const char* refused[] = {
      R"({"diameterMm":1.75,"infillPercent":20,"pricePerKg":20,"currencyCode":"USD"})",
      R"({"material":"pla","infillPercent":20,"pricePerKg":20,"currencyCode":"USD"})",
      R"({"material":"pla","diameterMm":1.75,"pricePerKg":20,"currencyCode":"USD"})",
      R"({"material":"pla","diameterMm":1.75,"infillPercent":20,"currencyCode":"USD"})",
      R"({"material":"pla","diameterMm":1.75,"infillPercent":20,"pricePerKg":20})",
      R"({"material":"PLA","diameterMm":1.75,"infillPercent":20,"pricePerKg":20,"currencyCode":"USD"})",
      R"({"material":"nylon","diameterMm":1.75,"infillPercent":20,"pricePerKg":20,"currencyCode":"USD"})",
      R"({"material":1,"diameterMm":1.75,"infillPercent":20,"pricePerKg":20,"currencyCode":"USD"})",
      R"({"material":"pla","diameterMm":"1.75","infillPercent":20,"pricePerKg":20,"currencyCode":"USD"})",
      R"({"material":"pla","diameterMm":1.75,"infillPercent":20.5,"pricePerKg":20,"currencyCode":"USD"})",
      R"({"material":"pla","diameterMm":1.75,"infillPercent":1e300,"pricePerKg":20,"currencyCode":"USD"})",
      R"({"material":"pla","diameterMm":1.75,"infillPercent":9223372036854775808,"pricePerKg":20,"currencyCode":"USD"})",
      R"({"material":"pla","diameterMm":1.75,"infillPercent":true,"pricePerKg":20,"currencyCode":"USD"})",
      R"({"material":"pla","diameterMm":1.75,"infillPercent":20,"pricePerKg":null,"currencyCode":"USD"})",
      R"({"material":"pla","diameterMm":1.75,"infillPercent":20,"pricePerKg":20,"currencyCode":840})",
      R"({"Material":"pla","diameterMm":1.75,"infillPercent":20,"pricePerKg":20,"currencyCode":"USD"})",
      R"([{"material":"pla","diameterMm":1.75,"infillPercent":20,"pricePerKg":20,"currencyCode":"USD"}])",
      R"({"material":"pla",)",
      "",
  };
  for (const char* json : refused) EXPECT_THROW(decode(json), FilamentSettingsError) << json;
}

TEST(FilamentSettings, JsonRoundTrip) {
  // 0.1 + 0.2 needs 17 significant digits to come back equal, and the largest int64_t has no exact
  // double, so it has to be written and read as an integer.
  const FilamentSettings values[] = {
      FilamentSettings::defaults("USD"),
      {FilamentMaterial::abs, 2.85, 150, 0.1 + 0.2, "EURO"},
      {FilamentMaterial::tpu, 1e-300, std::numeric_limits<int64_t>::max(), -1e300, ""},
      {FilamentMaterial::petg, 1.75, std::numeric_limits<int64_t>::min(), 0, "\xC3\xA9"},
  };
  for (const FilamentSettings& value : values) {
    const QByteArray json = value.toJson();
    EXPECT_EQ(FilamentSettings::fromJson(json), value) << json.constData();
    // Parsing again with Qt shows what was written without relying on fromJson().
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    EXPECT_EQ(object.size(), 5);
    EXPECT_TRUE(object.value("material").isString());
  }
}

// JSON has no notation for infinity or NaN.
TEST(FilamentSettings, NonFiniteNumbersAreNotEncoded) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double bad : {inf, -inf, nan}) {
    FilamentSettings settings = FilamentSettings::defaults("USD");
    settings.pricePerKg = bad;
    EXPECT_THROW(settings.toJson(), FilamentSettingsError);
    // Starts again from good settings; otherwise the bad price would cause the throw and the
    // diameter would go untested.
    settings = FilamentSettings::defaults("USD");
    settings.diameterMm = bad;
    EXPECT_THROW(settings.toJson(), FilamentSettingsError);
  }
}

TEST(DisplayUnit, RawValuesSymbolsAndFactors) {
  // Fixes the order as well as the contents of the list.
  EXPECT_EQ(allDisplayUnits, (std::array{DisplayUnit::millimeter, DisplayUnit::inch}));
  EXPECT_EQ(rawValue(DisplayUnit::millimeter), "millimeter");
  EXPECT_EQ(rawValue(DisplayUnit::inch), "inch");
  EXPECT_EQ(symbol(DisplayUnit::millimeter), "mm");
  EXPECT_EQ(symbol(DisplayUnit::inch), "in");
  EXPECT_EQ(millimeters(DisplayUnit::millimeter), 1);
  EXPECT_EQ(millimeters(DisplayUnit::inch), 25.4);
  EXPECT_EQ(displayUnitFromRawValue("inch"), DisplayUnit::inch);
  EXPECT_EQ(displayUnitFromRawValue("millimeter"), DisplayUnit::millimeter);
  // Parsing takes the exact raw value; symbols and other capitalisation give no unit.
  for (const char* other : {"Inch", "mm", "in", "", "MILLIMETER"})
    EXPECT_EQ(displayUnitFromRawValue(other), std::nullopt) << other;
}

}  // namespace
}  // namespace quenlo::core
