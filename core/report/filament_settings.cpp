/*
 * Turns filament settings into one compact JSON object and back, and supplies starting values for
 * a currency. Reading takes each key through a typed getter built on required, so a missing key or
 * a wrong type ends in FilamentSettingsError and the caller never gets half-read settings. Writing
 * checks its doubles before it builds the object.
 */
#include "core/report/filament_settings.h"

#include <cmath>

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QVariant>

namespace quenlo::core {

namespace {

QJsonValue required(const QJsonObject& object, const char* key) {
  QJsonValue value = object.value(QLatin1String(key));
  // A key with an explicit null is not undefined: it passes here and fails the caller's type
  // check, so the message names a wrong type and not a missing key.
  if (value.isUndefined())
    throw FilamentSettingsError(std::string("missing key \"") + key + "\"");
  return value;
}

QString stringValue(const QJsonObject& object, const char* key) {
  const QJsonValue value = required(object, key);
  if (!value.isString())
    throw FilamentSettingsError(std::string("\"") + key + "\" is not a string");
  return value.toString();
}

double numberValue(const QJsonObject& object, const char* key) {
  const QJsonValue value = required(object, key);
  if (!value.isDouble())
    throw FilamentSettingsError(std::string("\"") + key + "\" is not a number");
  return value.toDouble();
}

// An integral JSON number within 64 bits: integer texts are kept exactly by
// the parser; a number written with a fraction or an exponent counts when
// its value is a whole number in range.
int64_t integerValue(const QJsonObject& object, const char* key) {
  const QJsonValue value = required(object, key);
  if (!value.isDouble())
    throw FilamentSettingsError(std::string("\"") + key + "\" is not a number");
  const QVariant variant = value.toVariant();
  // Numbers that Qt holds as integers are returned without a detour through double, which would
  // turn 9007199254740993 into 9007199254740992.
  if (variant.typeId() == QMetaType::LongLong) return variant.toLongLong();
  // 20.5 fails the trunc test and 1e30 the range test, and both reach the throw. The range must be
  // tested before the cast, because converting an out-of-range double to int64_t is undefined.
  const double d = value.toDouble();
  // 2^63 is exact as a double; the range is [-2^63, 2^63).
  if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
    return int64_t(d);
  throw FilamentSettingsError(std::string("\"") + key + "\" is not an integer within 64 bits");
}

void requireFinite(double value, const char* key) {
  if (!std::isfinite(value))
    throw FilamentSettingsError(std::string("\"") + key + "\" is not a finite number");
}

}  // namespace

FilamentSettings FilamentSettings::defaults(const QString& currencyCode) {
  FilamentSettings settings;
  settings.currencyCode = currencyCode;
  const auto& prices = defaultPrices();
  const auto price = prices.find(currencyCode);
  // A code without an entry gets 0, which PrintReport treats as no price, so its report has no
  // cost line.
  settings.pricePerKg = price == prices.end() ? 0 : price->second;
  return settings;
}

const std::map<QString, double>& FilamentSettings::defaultPrices() {
  static const std::map<QString, double> prices{
      {"USD", 20},    {"EUR", 20},     {"GBP", 18},  {"CAD", 28},     {"AUD", 30},
      {"NZD", 33},    {"CHF", 22},     {"JPY", 3000}, {"CNY", 100},   {"INR", 1200},
      {"IDR", 200000}, {"MYR", 60},    {"SGD", 25},  {"THB", 450},    {"PHP", 800},
      {"VND", 300000}, {"KRW", 25000}, {"BRL", 100}, {"MXN", 350},    {"SEK", 220},
      {"NOK", 230},   {"DKK", 150},    {"PLN", 80},  {"CZK", 450},    {"TRY", 600},
      {"ZAR", 350},
  };
  return prices;
}

QByteArray FilamentSettings::toJson() const {
  requireFinite(diameterMm, "diameterMm");
  requireFinite(pricePerKg, "pricePerKg");
  QJsonObject object;
  object.insert(QLatin1String("material"),
                QString::fromLatin1(mesh::rawValue(material).data(),
                                    qsizetype(mesh::rawValue(material).size())));
  object.insert(QLatin1String("diameterMm"), diameterMm);
  // Stored as a 64-bit integer, not a double, so that integerValue reads back exactly the same
  // percent however large it is.
  object.insert(QLatin1String("infillPercent"), qint64(infillPercent));
  object.insert(QLatin1String("pricePerKg"), pricePerKg);
  object.insert(QLatin1String("currencyCode"), currencyCode);
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

FilamentSettings FilamentSettings::fromJson(const QByteArray& json) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError)
    throw FilamentSettingsError("not JSON: " + error.errorString().toStdString());
  // An array such as [1] is valid JSON but has no keys to read, so it stops here.
  if (!document.isObject()) throw FilamentSettingsError("not a JSON object");
  const QJsonObject object = document.object();

  // The struct's defaults do not stand in for bad input: each of the five fields is assigned below
  // or a getter throws.
  FilamentSettings settings;
  const QString material = stringValue(object, "material");
  const auto known = mesh::filamentMaterialFromRawValue(material.toStdString());
  if (!known) throw FilamentSettingsError("unknown material \"" + material.toStdString() + "\"");
  settings.material = *known;
  settings.diameterMm = numberValue(object, "diameterMm");
  // A percent of 150 is kept as it is; PrintReport::usedInfillPercent clamps it when a report is
  // made.
  settings.infillPercent = integerValue(object, "infillPercent");
  settings.pricePerKg = numberValue(object, "pricePerKg");
  settings.currencyCode = stringValue(object, "currencyCode");
  return settings;
}

}  // namespace quenlo::core
