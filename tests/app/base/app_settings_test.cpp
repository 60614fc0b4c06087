#include "app/base/app_settings.h"

#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

#include <vector>

#include "tests/app/app_test_support.h"

namespace quenlo::app {
namespace {

using core::DisplayUnit;
using core::FilamentSettings;
using testing::ScopedLocale;
using testing::TemporaryFolder;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment(false));

class AppSettingsTest : public ::testing::Test {
 protected:
  QString path() const { return folder_.file("Quenlo.conf"); }
  std::unique_ptr<QSettings> openStore() const {
    return std::make_unique<QSettings>(path(), QSettings::IniFormat);
  }
  std::unique_ptr<AppSettings> make() const { return std::make_unique<AppSettings>(openStore()); }
  // What another reader of the file sees now.
  QVariant stored(const char* key) const { return openStore()->value(QLatin1StringView(key)); }

  TemporaryFolder folder_;
};

struct Expected {
  DisplayUnit unit;
  QString currency;
  double price;
  ModelColorChoice color;
  BackgroundChoice background;
  bool grid, axes, fileColors;
};

void expectSettings(const AppSettings& settings, const Expected& expected) {
  EXPECT_EQ(settings.displayUnit(), expected.unit);
  EXPECT_EQ(settings.filament().currencyCode, expected.currency);
  EXPECT_EQ(settings.filament().pricePerKg, expected.price);
  EXPECT_EQ(settings.filament(), FilamentSettings::defaults(expected.currency));
  EXPECT_EQ(settings.modelColor(), expected.color);
  EXPECT_EQ(settings.background(), expected.background);
  EXPECT_EQ(settings.showGrid(), expected.grid);
  EXPECT_EQ(settings.showAxes(), expected.axes);
  EXPECT_EQ(settings.useFileColors(), expected.fileColors);
}

TEST_F(AppSettingsTest, StoredValuesAndFallbacks) {
  struct Case {
    const char* what;
    const char* locale;
    std::vector<std::pair<const char*, QVariant>> stored;
    Expected expected;
  };
  const QByteArray noCurrency =
      R"({"material":"petg","diameterMm":2.85,"infillPercent":40,"pricePerKg":31})";
  const std::vector<Case> cases = {
      {"empty, US", "en_US", {}, {DisplayUnit::inch, "USD", 20, ModelColorChoice::orange, BackgroundChoice::dark, true, true, true}},
      {"empty, Germany", "de_DE", {}, {DisplayUnit::millimeter, "EUR", 20, ModelColorChoice::orange, BackgroundChoice::dark, true, true, true}},
      {"capitalised unit", "en_US", {{kDisplayUnitKey, "Millimeter"}},
       {DisplayUnit::inch, "USD", 20, ModelColorChoice::orange, BackgroundChoice::dark, true, true, true}},
      {"unit stored as a number", "de_DE", {{kDisplayUnitKey, 1}},
       {DisplayUnit::millimeter, "EUR", 20, ModelColorChoice::orange, BackgroundChoice::dark, true, true, true}},
      {"stored unit beats the locale", "en_US", {{kDisplayUnitKey, "millimeter"}},
       {DisplayUnit::millimeter, "USD", 20, ModelColorChoice::orange, BackgroundChoice::dark, true, true, true}},
      {"JSON without currencyCode", "de_DE", {{kFilamentSettingsKey, noCurrency}},
       {DisplayUnit::millimeter, "EUR", 20, ModelColorChoice::orange, BackgroundChoice::dark, true, true, true}},
      {"JSON stored as text", "en_US", {{kFilamentSettingsKey, QString::fromLatin1(noCurrency)}},
       {DisplayUnit::inch, "USD", 20, ModelColorChoice::orange, BackgroundChoice::dark, true, true, true}},
      {"unknown colours", "en_US", {{kModelColorKey, "Red"}, {kBackgroundKey, "black"}},
       {DisplayUnit::inch, "USD", 20, ModelColorChoice::orange, BackgroundChoice::dark, true, true, true}},
      {"known colours", "en_US", {{kModelColorKey, "green"}, {kBackgroundKey, "light"}},
       {DisplayUnit::inch, "USD", 20, ModelColorChoice::green, BackgroundChoice::light, true, true, true}},
      {"switches that are not Booleans", "en_US",
       {{kShowGridKey, "yes"}, {kShowAxesKey, 0}, {kUseFileColorsKey, "FALSE"}},
       {DisplayUnit::inch, "USD", 20, ModelColorChoice::orange, BackgroundChoice::dark, true, true, true}},
      {"switches stored as Booleans and as their texts", "en_US",
       {{kShowGridKey, false}, {kShowAxesKey, "false"}, {kUseFileColorsKey, "true"}},
       {DisplayUnit::inch, "USD", 20, ModelColorChoice::orange, BackgroundChoice::dark, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(path());
    {
      auto store = openStore();
      for (const auto& [key, value] : c.stored) store->setValue(QLatin1StringView(key), value);
    }
    ScopedLocale locale(c.locale);
    const auto settings = make();
    expectSettings(*settings, c.expected);
    // Reading changed nothing in the store.
    auto store = openStore();
    EXPECT_EQ(store->allKeys().size(), static_cast<qsizetype>(c.stored.size()));
    for (const auto& [key, value] : c.stored) EXPECT_EQ(store->value(QLatin1StringView(key)), value) << key;
  }
}

TEST_F(AppSettingsTest, StoredFilamentSettingsAreRead) {
  FilamentSettings filament = FilamentSettings::defaults("CHF");
  filament.material = mesh::FilamentMaterial::petg;
  filament.infillPercent = 35;
  openStore()->setValue(QLatin1StringView(kFilamentSettingsKey), filament.toJson());
  ScopedLocale locale("en_US");
  EXPECT_EQ(make()->filament(), filament);
}

// A diameter no picker offers reads as the default; the other fields stay.
// The JSON goes into the settings file by another writer, as a user's hand
// or another program would put it there.
TEST_F(AppSettingsTest, DiametersNoPickerOffersFallBackToTheDefault) {
  const auto writeFilament = [this](const QByteArray& diameter) {
    openStore()->setValue(QLatin1StringView(kFilamentSettingsKey),
                          QByteArray(R"({"material":"petg","diameterMm":)") + diameter +
                              R"(,"infillPercent":35,"pricePerKg":24.5,"currencyCode":"EUR"})");
  };
  struct Case {
    const char* diameter;  // the JSON number, as written
    double expected;
  };
  const Case cases[] = {
      {"1.75", 1.75},      {"2.85", 2.85},      {"0", 1.75},      {"-0", 1.75},
      {"-1.75", 1.75},     {"-2.85", 1.75},     {"1e300", 1.75},  {"1e-320", 1.75},
      {"3", 1.75},         {"1.7500001", 1.75}, {"2.8499999", 1.75},
  };
  ScopedLocale locale("en_US");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.diameter);
    writeFilament(c.diameter);
    const auto settings = make();
    const FilamentSettings& f = settings->filament();
    EXPECT_EQ(f.diameterMm, c.expected);
    EXPECT_EQ(f.material, mesh::FilamentMaterial::petg);
    EXPECT_EQ(f.infillPercent, 35);
    EXPECT_EQ(f.pricePerKg, 24.5);
    EXPECT_EQ(f.currencyCode, "EUR");
  }
  // JSON has no NaN: such a text is no JSON, and the whole value is the
  // locale's defaults.
  writeFilament("NaN");
  EXPECT_EQ(make()->filament(), FilamentSettings::defaults("USD"));
}

TEST_F(AppSettingsTest, CreationWritesNothing) {
  ScopedLocale locale("en_US");
  { const auto settings = make(); }
  EXPECT_FALSE(QFileInfo::exists(path()));
}

TEST_F(AppSettingsTest, EverySetWritesItsKeyEvenWhenUnchanged) {
  ScopedLocale locale("en_US");
  const auto settings = make();
  // Another writer changes every key behind the settings' back; setting the
  // values the object already holds must write them again.
  {
    auto other = openStore();
    for (const char* key : {kDisplayUnitKey, kFilamentSettingsKey, kModelColorKey, kBackgroundKey,
                            kShowGridKey, kShowAxesKey, kUseFileColorsKey})
      other->setValue(QLatin1StringView(key), "changed elsewhere");
  }
  settings->setDisplayUnit(settings->displayUnit());
  settings->setFilament(settings->filament());
  settings->setModelColor(settings->modelColor());
  settings->setBackground(settings->background());
  settings->setShowGrid(settings->showGrid());
  settings->setShowAxes(settings->showAxes());
  settings->setUseFileColors(settings->useFileColors());
  EXPECT_EQ(stored(kDisplayUnitKey), QVariant("inch"));
  EXPECT_EQ(stored(kFilamentSettingsKey).toByteArray(), FilamentSettings::defaults("USD").toJson());
  EXPECT_EQ(stored(kModelColorKey), QVariant("orange"));
  EXPECT_EQ(stored(kBackgroundKey), QVariant("dark"));
  for (const char* key : {kShowGridKey, kShowAxesKey, kUseFileColorsKey})
    EXPECT_EQ(stored(key).toString(), QStringLiteral("true")) << key;
}

TEST_F(AppSettingsTest, ValuesSurviveANewInstanceOverTheSameFile) {
  FilamentSettings filament = FilamentSettings::defaults("JPY");
  filament.diameterMm = 2.85;
  {
    ScopedLocale locale("en_US");
    const auto settings = make();
    settings->setDisplayUnit(DisplayUnit::millimeter);
    settings->setFilament(filament);
    settings->setModelColor(ModelColorChoice::red);
    settings->setBackground(BackgroundChoice::slate);
    settings->setShowGrid(false);
    settings->setShowAxes(false);
    settings->setUseFileColors(false);
  }
  ScopedLocale locale("en_US");
  const auto again = make();
  EXPECT_EQ(again->displayUnit(), DisplayUnit::millimeter);
  EXPECT_EQ(again->filament(), filament);
  EXPECT_EQ(again->modelColor(), ModelColorChoice::red);
  EXPECT_EQ(again->background(), BackgroundChoice::slate);
  EXPECT_FALSE(again->showGrid());
  EXPECT_FALSE(again->showAxes());
  EXPECT_FALSE(again->useFileColors());
}

TEST_F(AppSettingsTest, ChangeSignalsSeeTheStoredNewValue) {
  ScopedLocale locale("en_US");
  const auto settings = make();
  std::vector<std::string> seen;
  const auto watch = [&](auto signal, const char* key, auto read) {
    QObject::connect(settings.get(), signal, [&, key, read] {
      seen.push_back(std::string(key) + "=" + read().toStdString() + "/" + stored(key).toString().toStdString());
    });
  };
  watch(&AppSettings::displayUnitChanged, kDisplayUnitKey,
        [&] { return QString::fromLatin1(core::rawValue(settings->displayUnit()).data()); });
  watch(&AppSettings::modelColorChanged, kModelColorKey,
        [&] { return QString::fromLatin1(rawValue(settings->modelColor()).data()); });
  watch(&AppSettings::backgroundChanged, kBackgroundKey,
        [&] { return QString::fromLatin1(rawValue(settings->background()).data()); });
  watch(&AppSettings::showGridChanged, kShowGridKey,
        [&] { return QString::fromLatin1(settings->showGrid() ? "true" : "false"); });
  watch(&AppSettings::showAxesChanged, kShowAxesKey,
        [&] { return QString::fromLatin1(settings->showAxes() ? "true" : "false"); });
  watch(&AppSettings::useFileColorsChanged, kUseFileColorsKey,
        [&] { return QString::fromLatin1(settings->useFileColors() ? "true" : "false"); });
  int filamentSignals = 0;
  QObject::connect(settings.get(), &AppSettings::filamentChanged, [&] {
    ++filamentSignals;
    EXPECT_EQ(settings->filament().infillPercent, 55);
    EXPECT_EQ(FilamentSettings::fromJson(stored(kFilamentSettingsKey).toByteArray()).infillPercent, 55);
  });

  settings->setDisplayUnit(DisplayUnit::millimeter);
  settings->setModelColor(ModelColorChoice::blue);
  settings->setBackground(BackgroundChoice::light);
  settings->setShowGrid(false);
  settings->setShowAxes(false);
  settings->setUseFileColors(false);
  FilamentSettings filament = settings->filament();
  filament.infillPercent = 55;
  settings->setFilament(filament);

  EXPECT_EQ(seen, (std::vector<std::string>{"displayUnit=millimeter/millimeter", "modelColor=blue/blue",
                                            "background=light/light", "showGrid=false/false",
                                            "showAxes=false/false", "useFileColors=false/false"}));
  EXPECT_EQ(filamentSignals, 1);
}

TEST_F(AppSettingsTest, FilamentThatCannotBeEncodedIsKeptButNotWritten) {
  ScopedLocale locale("en_US");
  const auto settings = make();
  settings->setFilament(FilamentSettings::defaults("USD"));
  FilamentSettings broken = FilamentSettings::defaults("USD");
  broken.pricePerKg = std::numeric_limits<double>::quiet_NaN();
  int changes = 0;
  QObject::connect(settings.get(), &AppSettings::filamentChanged, [&] { ++changes; });
  settings->setFilament(broken);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(std::isnan(settings->filament().pricePerKg));
  EXPECT_EQ(stored(kFilamentSettingsKey).toByteArray(), FilamentSettings::defaults("USD").toJson());
}

TEST_F(AppSettingsTest, StoreFilamentWritesUnderTheGivenKey) {
  ScopedLocale locale("en_US");
  const auto settings = make();
  settings->storeFilament(FilamentSettings::defaults("GBP"), QStringLiteral("other"));
  EXPECT_EQ(openStore()->value("other").toByteArray(), FilamentSettings::defaults("GBP").toJson());
  EXPECT_FALSE(openStore()->contains(QLatin1StringView(kFilamentSettingsKey)));
}

TEST(ColorChoices, RawValuesLabelsAndColours) {
  struct ModelCase {
    ModelColorChoice choice;
    const char* raw;
    const char* label;
    uint32_t argb;
  };
  const ModelCase models[] = {
      {ModelColorChoice::orange, "orange", "Orange", 0xFFF08A24}, {ModelColorChoice::gray, "gray", "Gray", 0xFFA7ADB4},
      {ModelColorChoice::white, "white", "White", 0xFFF2F2F0},    {ModelColorChoice::blue, "blue", "Blue", 0xFF4C8DF6},
      {ModelColorChoice::green, "green", "Green", 0xFF46B37A},    {ModelColorChoice::red, "red", "Red", 0xFFE0524C},
  };
  ASSERT_EQ(std::size(models), kAllModelColors.size());
  for (size_t i = 0; i < std::size(models); ++i) {
    const ModelCase& c = models[i];
    EXPECT_EQ(kAllModelColors[i], c.choice);
    EXPECT_EQ(rawValue(c.choice), c.raw);
    EXPECT_EQ(modelColorFromRawValue(c.raw), c.choice);
    EXPECT_EQ(label(c.choice), QString::fromLatin1(c.label));
    EXPECT_EQ(argb(c.choice), c.argb);
    EXPECT_EQ(color(c.choice), QColor::fromRgb(c.argb & 0xFFFFFF).toRgb());
    EXPECT_EQ(color(c.choice).alpha(), 255);
  }
  EXPECT_EQ(modelColorFromRawValue("Orange"), std::nullopt);

  struct BackgroundCase {
    BackgroundChoice choice;
    const char* raw;
    const char* label;
    uint32_t argb;
  };
  const BackgroundCase backgrounds[] = {{BackgroundChoice::dark, "dark", "Dark", 0xFF1C1B1A},
                                        {BackgroundChoice::slate, "slate", "Slate", 0xFF1E2A3C},
                                        {BackgroundChoice::light, "light", "Light", 0xFFE9E8E4}};
  ASSERT_EQ(std::size(backgrounds), kAllBackgrounds.size());
  for (size_t i = 0; i < std::size(backgrounds); ++i) {
    const BackgroundCase& c = backgrounds[i];
    EXPECT_EQ(kAllBackgrounds[i], c.choice);
    EXPECT_EQ(rawValue(c.choice), c.raw);
    EXPECT_EQ(backgroundFromRawValue(c.raw), c.choice);
    EXPECT_EQ(label(c.choice), QString::fromLatin1(c.label));
    EXPECT_EQ(argb(c.choice), c.argb);
  }
  EXPECT_EQ(backgroundFromRawValue(""), std::nullopt);
}

}  // namespace
}  // namespace quenlo::app
