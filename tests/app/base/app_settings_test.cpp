/*
 * Checks how the application's settings are read from, written to and kept apart from an INI file,
 * and what happens when that file is unusable. The first tests build settings objects over a file
 * in a temporary folder and look at the same file through a second QSettings, as another program
 * would. The last ones need settings that are made once per process, so they start this test
 * binary again as a child with its own configuration folders, filtered to one test that prints
 * what it read. Default values depend on the locale, so the locale has to be set before a settings
 * object is made.
 */
#include "app/base/app_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/app/base/irregular_files.h"

namespace quenlo::app {
namespace {

using core::DisplayUnit;
using core::FilamentSettings;
using testing::ScopedLocale;
using testing::TemporaryFolder;

// Registered before main runs and owned by googletest. The child runs further down need the
// application object too, since they ask Qt for the path of this program.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment(false));

// Each test gets an empty folder, so the settings file does not exist until the test or the
// settings object writes it.
class AppSettingsTest : public ::testing::Test {
 protected:
  QString path() const { return folder_.file("Quenlo.conf"); }
  // A new QSettings at each call, with the path and the INI format given outright, so the real
  // settings of whoever runs the tests are not touched.
  std::unique_ptr<QSettings> openStore() const {
    return std::make_unique<QSettings>(path(), QSettings::IniFormat);
  }
  // The settings object takes over the store it is given. Two calls give two independent objects
  // over one file, which is how the tests imitate a restart.
  std::unique_ptr<AppSettings> make() const { return std::make_unique<AppSettings>(openStore()); }
  // What another reader of the file sees now.
  QVariant stored(const char* key) const { return openStore()->value(QLatin1StringView(key)); }

  TemporaryFolder folder_;
};

// What a settings object should report. The filament is given by currency and price alone, because
// in these rows it is always the default set for that currency.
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
  // Checked against a number from the table as well as against defaults() below, since a wrong
  // default price would agree with itself.
  EXPECT_EQ(settings.filament().pricePerKg, expected.price);
  EXPECT_EQ(settings.filament(), FilamentSettings::defaults(expected.currency));
  EXPECT_EQ(settings.modelColor(), expected.color);
  EXPECT_EQ(settings.background(), expected.background);
  EXPECT_EQ(settings.showGrid(), expected.grid);
  EXPECT_EQ(settings.showAxes(), expected.axes);
  EXPECT_EQ(settings.useFileColors(), expected.fileColors);
}

TEST_F(AppSettingsTest, StoredValuesAndFallbacks) {
  // One situation: the values put into the file, the locale in force and what must be read from
  // them.
  struct Case {
    const char* what;
    const char* locale;
    std::vector<std::pair<const char*, QVariant>> stored;
    Expected expected;
  };
  // Complete except for the currency, with values that differ from the defaults. The row that uses
  // it expects 20 and not 31, so one missing field discards the whole value.
  const QByteArray noCurrency =
      R"({"material":"petg","diameterMm":2.85,"infillPercent":40,"pricePerKg":31})";
  // Values are matched exactly, and what does not match counts as absent: "Millimeter" under en_US
  // gives inch, from the locale. For the switches, "yes", 0 and "FALSE" leave the default true,
  // while a Boolean false or the text "false" turns them off. The text form has to work because an
  // INI file keeps Booleans as text.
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
    // The rows share one path, so what the previous row stored must go first.
    QFile::remove(path());
    {
      // The store lives in a block of its own: its destructor writes the values out before the
      // settings object opens the file.
      auto store = openStore();
      for (const auto& [key, value] : c.stored) store->setValue(QLatin1StringView(key), value);
    }
    // Must be in force when the settings are made, as unit and currency fall back on it: en_US
    // gives inch and USD, de_DE gives millimeter and EUR.
    ScopedLocale locale(c.locale);
    const auto settings = make();
    expectSettings(*settings, c.expected);
    // Reading changed nothing in the store.
    auto store = openStore();
    // An equal number of keys means that no default was written back, and the loop after it shows
    // that unusable values were left as they were.
    EXPECT_EQ(store->allKeys().size(), static_cast<qsizetype>(c.stored.size()));
    for (const auto& [key, value] : c.stored) EXPECT_EQ(store->value(QLatin1StringView(key)), value) << key;
  }
}

TEST_F(AppSettingsTest, StoredFilamentSettingsAreRead) {
  FilamentSettings filament = FilamentSettings::defaults("CHF");
  filament.material = mesh::FilamentMaterial::petg;
  filament.infillPercent = 35;
  // The temporary store is destroyed at the end of this statement, which writes the value out.
  openStore()->setValue(QLatin1StringView(kFilamentSettingsKey), filament.toJson());
  // The locale alone would give USD, so finding CHF shows that the stored value wins.
  ScopedLocale locale("en_US");
  EXPECT_EQ(make()->filament(), filament);
}

// A diameter no picker offers reads as the default; the other fields stay.
// The JSON goes into the settings file by another writer, as a user's hand
// or another program would put it there.
TEST_F(AppSettingsTest, DiametersNoPickerOffersFallBackToTheDefault) {
  // The number is pasted into the JSON as text. That way forms such as -0 or 1e-320 reach the
  // parser exactly as written.
  const auto writeFilament = [this](const QByteArray& diameter) {
    openStore()->setValue(QLatin1StringView(kFilamentSettingsKey),
                          QByteArray(R"({"material":"petg","diameterMm":)") + diameter +
                              R"(,"infillPercent":35,"pricePerKg":24.5,"currencyCode":"EUR"})");
  };
  struct Case {
    const char* diameter;  // the JSON number, as written
    double expected;
  };
  // Only the two exact values are kept. The last row shows that there is no rounding to the
  // nearest one: 2.8499999 becomes 1.75, not 2.85.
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
    // The fields beside the diameter keep their stored values, none of which is a default under
    // en_US.
    EXPECT_EQ(f.material, mesh::FilamentMaterial::petg);
    EXPECT_EQ(f.infillPercent, 35);
    EXPECT_EQ(f.pricePerKg, 24.5);
    EXPECT_EQ(f.currencyCode, "EUR");
  }
  // JSON has no NaN: such a text is no JSON, and the whole value is the
  // locale's defaults.
  writeFilament("NaN");
  // The text names EUR, yet USD is expected: once parsing fails nothing in the text counts, and
  // the locale decides.
  EXPECT_EQ(make()->filament(), FilamentSettings::defaults("USD"));
}

TEST_F(AppSettingsTest, CreationWritesNothing) {
  ScopedLocale locale("en_US");
  { const auto settings = make(); }
  // The object has been destroyed by now, which would have written out any pending change, so a
  // missing file proves there was none.
  EXPECT_FALSE(QFileInfo::exists(path()));
}

TEST_F(AppSettingsTest, EverySetWritesItsKeyEvenWhenUnchanged) {
  ScopedLocale locale("en_US");
  const auto settings = make();
  // Another writer changes every key behind the settings' back; setting the
  // values the object already holds must write them again.
  {
    // This writer is destroyed before the setters run, so its values are in the store and every
    // key holds something the settings object does not know about.
    auto other = openStore();
    for (const char* key : {kDisplayUnitKey, kFilamentSettingsKey, kModelColorKey, kBackgroundKey,
                            kShowGridKey, kShowAxesKey, kUseFileColorsKey})
      other->setValue(QLatin1StringView(key), "changed elsewhere");
  }
  // Each call passes the value the object already has. A setter that returned early on an equal
  // value would leave "changed elsewhere" in the store.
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
  // Compared as text, because a Boolean read back from an INI file is a string.
  for (const char* key : {kShowGridKey, kShowAxesKey, kUseFileColorsKey})
    EXPECT_EQ(stored(key).toString(), QStringLiteral("true")) << key;
}

TEST_F(AppSettingsTest, ValuesSurviveANewInstanceOverTheSameFile) {
  // Every value stored in this test differs from the en_US default, so a setting that was lost
  // would show up as inch, USD, orange, dark or true.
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
  // The first object and its store are gone; what follows can come from the file alone.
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
  // Each entry has the form key=value in the object/value in the store, as in
  // "modelColor=blue/blue". A signal sent before the write would show the old value, or nothing,
  // after the slash.
  std::vector<std::string> seen;
  const auto watch = [&](auto signal, const char* key, auto read) {
    // key and read are captured by value because they are parameters of watch and end with it,
    // while the connection lives on. seen and settings belong to the test and are taken by
    // reference.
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
  // The filament has a handler of its own, since it is stored as JSON: the stored bytes are parsed
  // and one field is compared with the object's.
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

  // The exact list also fixes the order and the number of the signals: one per setter call, none
  // repeated and none for another key.
  EXPECT_EQ(seen, (std::vector<std::string>{"displayUnit=millimeter/millimeter", "modelColor=blue/blue",
                                            "background=light/light", "showGrid=false/false",
                                            "showAxes=false/false", "useFileColors=false/false"}));
  EXPECT_EQ(filamentSignals, 1);
}

TEST_F(AppSettingsTest, FilamentThatCannotBeEncodedIsKeptButNotWritten) {
  ScopedLocale locale("en_US");
  const auto settings = make();
  // A valid value is stored first, so the last check can tell an untouched store from one that was
  // emptied or overwritten.
  settings->setFilament(FilamentSettings::defaults("USD"));
  FilamentSettings broken = FilamentSettings::defaults("USD");
  // JSON has no way to write NaN, which makes this value impossible to encode.
  broken.pricePerKg = std::numeric_limits<double>::quiet_NaN();
  int changes = 0;
  QObject::connect(settings.get(), &AppSettings::filamentChanged, [&] { ++changes; });
  settings->setFilament(broken);
  // The change is announced even though it could not be stored, since the value in memory is a new
  // one.
  EXPECT_EQ(changes, 1);
  // NaN is not equal to itself, so a comparison with == would fail here.
  EXPECT_TRUE(std::isnan(settings->filament().pricePerKg));
  EXPECT_EQ(stored(kFilamentSettingsKey).toByteArray(), FilamentSettings::defaults("USD").toJson());
}

TEST_F(AppSettingsTest, StoreFilamentWritesUnderTheGivenKey) {
  ScopedLocale locale("en_US");
  const auto settings = make();
  settings->storeFilament(FilamentSettings::defaults("GBP"), QStringLiteral("other"));
  EXPECT_EQ(openStore()->value("other").toByteArray(), FilamentSettings::defaults("GBP").toJson());
  // The usual key must stay absent: the given key replaces it and is not written in addition.
  EXPECT_FALSE(openStore()->contains(QLatin1StringView(kFilamentSettingsKey)));
}

TEST(ColorChoices, RawValuesLabelsAndColours) {
  struct ModelCase {
    ModelColorChoice choice;
    const char* raw;
    const char* label;
    uint32_t argb;
  };
  // The rows follow the order of kAllModelColors, which the loop compares position by position; a
  // new choice has to be added in both places.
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
    // The mask drops the alpha byte: 0xFFF08A24 becomes F08A24, that is red 240, green 138 and
    // blue 36. The next check covers the alpha, which must be fully opaque.
    EXPECT_EQ(color(c.choice), QColor::fromRgb(c.argb & 0xFFFFFF).toRgb());
    EXPECT_EQ(color(c.choice).alpha(), 255);
  }
  // Raw values are matched with their case, so the label of a choice is not accepted as its stored
  // form.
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

// Only a regular file of a sane size is read as the settings file. Anything
// else in its place leaves the defaults in force, stays exactly as it was
// (also after a setting is changed and the store is written), and costs one
// line on the log. A FIFO would hold a reader in open() for good.
TEST_F(AppSettingsTest, OnlyARegularFileOfASaneSizeIsRead) {
  // oversized and regular differ by a single byte, to test the limit from both sides.
  enum class Kind { fifo, folder, deviceLink, oversized, regular };
  struct Row {
    const char* what;
    Kind kind;
    bool read;
  };
  const Row rows[] = {
      {"a FIFO", Kind::fifo, false},
      {"a folder", Kind::folder, false},
      {"a link to /dev/zero", Kind::deviceLink, false},
      {"a file over 1 MB", Kind::oversized, false},
      {"a file of 1 MB", Kind::regular, true},
  };
  // The opposite of the default, so showGrid alone tells whether the file was read.
  const QByteArray grid = "[General]\nshowGrid=false\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TemporaryFolder folder;
    const QString path = folder.file(QStringLiteral("Quenlo.conf"));
    const QByteArray name = QFile::encodeName(path);
    QByteArray content;
    switch (row.kind) {
      case Kind::fifo:
        ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
        break;
      case Kind::folder:
        ASSERT_TRUE(QDir().mkpath(path));
        break;
      case Kind::deviceLink:
        ASSERT_EQ(::symlink("/dev/zero", name.constData()), 0);
        break;
      case Kind::oversized:
      case Kind::regular: {
        // The switch first, padded with comment lines to the size.
        const qsizetype size = maxSettingsFileBytes + (row.kind == Kind::oversized ? 1 : 0);
        // Comment lines of up to 99 semicolons and a line break fill the file, and the last one is
        // cut to fit: with 40 bytes to go, 39 semicolons and the break make exactly 40. The
        // setting stands at the very start, so a reader that accepts the file is sure to find it.
        content = grid;
        while (content.size() < size) content += QByteArray(std::min<qsizetype>(99, size - content.size() - 1), ';') + '\n';
        content.truncate(size);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(content), content.size());
        break;
      }
    }
    // An unnamed temporary file takes the messages, so they can be counted without capturing the
    // program's error output.
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    {
      // The settings live in this block so that their store has been written and closed before the
      // log and the file are examined.
      AppSettings settings(settingsStoreAt(path, log));
      // The grid is off if the file was read and on, the default, if it was not.
      EXPECT_EQ(settings.showGrid(), !row.read);
      // A real change gives the store something to write; without it the sync would do nothing and
      // the file would stay as it was in any case.
      settings.setShowAxes(false);
      settings.store().sync();
      EXPECT_EQ(settings.store().status(), QSettings::NoError);
    }
    std::rewind(log);
    char line[1024] = {};
    int lines = 0;
    std::string first;
    while (std::fgets(line, sizeof line, log) != nullptr) {
      if (lines++ == 0) first = line;
    }
    std::fclose(log);
    EXPECT_EQ(lines, row.read ? 0 : 1);
    // The line has to contain the path, so that a user can tell which file was passed over.
    if (!row.read) { EXPECT_NE(first.find(name.toStdString()), std::string::npos) << first; }

    // lstat looks at the entry itself. stat would follow the link and describe the device behind
    // it, hiding a link that was replaced.
    struct stat st {};
    ASSERT_EQ(::lstat(name.constData(), &st), 0);
    switch (row.kind) {
      case Kind::fifo:
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        break;
      case Kind::folder:
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // An empty folder also means that no temporary or lock file was left inside it.
        EXPECT_TRUE(QDir(path).isEmpty());
        break;
      case Kind::deviceLink:
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(QFile::symLinkTarget(path), QStringLiteral("/dev/zero"));
        break;
      case Kind::oversized: {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), content) << "written back over";
        break;
      }
      case Kind::regular:
        EXPECT_EQ(QSettings(path, QSettings::IniFormat).value(QStringLiteral("showAxes")).toBool(), false);
        break;
    }
  }
}

// A price per kg stays within what a person could mean, typed or stored.
TEST_F(AppSettingsTest, AnAbsurdPriceIsKeptInRange) {
  const double top = FilamentSettings::maxPricePerKg;
  struct Row {
    const char* stored;
    // A negative number cannot be an expected price here, so it can serve as the mark for the
    // default.
    double read;  // < 0: the currency's default price
  };
  // Stored prices beyond the range are dropped in favour of the currency's default, while 10000000
  // and 300000 are still accepted and must come back exactly.
  const Row rows[] = {
      {"1234567890123456789012345678901234567890", -1},
      {"1e300", -1},
      {"10000000", 10'000'000},
      {"300000", 300'000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored);
    openStore()->setValue(QString::fromLatin1(kFilamentSettingsKey),
                          QByteArray(R"({"material":"pla","diameterMm":1.75,"infillPercent":20,"pricePerKg":)") +
                              row.stored + R"(,"currencyCode":"EUR"})");
    const auto settings = make();
    EXPECT_EQ(settings->filament().pricePerKg,
              row.read < 0 ? FilamentSettings::defaults(QStringLiteral("EUR")).pricePerKg : row.read);
  }
  // Starts from the file of the last row, with 300000 and EUR.
  const auto settings = make();
  // A price that is set is treated differently from one that is read: it is lowered to the
  // maximum, not replaced by the default. The second value lies just above the limit.
  for (double typed : {1e40, top + 0.01}) {
    FilamentSettings f = settings->filament();
    f.pricePerKg = typed;
    settings->setFilament(f);
    EXPECT_EQ(settings->filament().pricePerKg, top);
    // A second object reads the file anew, which shows that the lowered value was stored and not
    // just held in memory.
    EXPECT_EQ(make()->filament().pricePerKg, top) << "as stored";
  }
}

// --- the shared settings of a new process ---------------------------------

// The second half of the tests below: a process of its own, with the XDG
// folders its parent gave it, makes the shared settings, prints them, sets
// one switch and writes the store. Run alone it has nothing to do.
TEST(SharedSettingsSide, ReadsSetsAndWrites) {
  // In a normal run the variable is missing and the test passes at once, leaving the shared
  // settings unmade.
  if (qEnvironmentVariableIsEmpty("QUENLO_TEST_SHARED_SETTINGS")) return;
  // The shared object is made once and stays for the life of the process, so each arrangement of
  // files needs a process of its own.
  AppSettings& settings = AppSettings::shared();
  // runShared finds this line by its prefix, and the expected lines in the tests repeat its form
  // character by character.
  std::printf("settings: modelColor=%s background=%s showGrid=%d\n", rawValue(settings.modelColor()).data(),
              rawValue(settings.background()).data(), int(settings.showGrid()));
  // Flushed before the write, so the line gets out even if saving should hang and the process is
  // killed.
  std::fflush(stdout);
  settings.setShowAxes(false);
  settings.store().sync();
}

// What one process with its own XDG folders made of its settings files.
struct SharedRun {
  bool finished = false;
  QByteArray settings;  // the "settings: ..." line
  QByteArray err;
};

// Runs the child once over the given folder and collects what it printed. The caller puts the
// settings files in place first, since the child reads them as it starts.
SharedRun runShared(const TemporaryFolder& folder) {
  QProcessEnvironment env = testing::withFoldersOfItsOwn(QProcessEnvironment::systemEnvironment(), folder,
                                                         QStringLiteral("process"));
  // The order of this list is the order of precedence: system-a is searched before system-b.
  env.insert(QStringLiteral("XDG_CONFIG_DIRS"),
             folder.file(QStringLiteral("system-a")) + QLatin1Char(':') + folder.file(QStringLiteral("system-b")));
  env.insert(QStringLiteral("QUENLO_TEST_SHARED_SETTINGS"), QStringLiteral("1"));
  // A leak report at exit would turn the exit code of the child into a failure that has nothing to
  // do with settings.
  env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
  QProcess process;
  process.setProcessEnvironment(env);
  // The same program is started again, limited to the one test that plays the child's part.
  process.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SharedSettingsSide.ReadsSetsAndWrites")});
  SharedRun run;
  // A reader held by a file never finishes: that fails here, not by a
  // test that runs for ever.
  run.finished = process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit &&
                 process.exitCode() == 0;
  // Covers a child that timed out, crashed or failed its test. It is killed and waited for, so no
  // process outlives the test and the output below is complete.
  if (!run.finished) {
    process.kill();
    process.waitForFinished();
  }
  // The rest of the output comes from googletest. If the line never appeared, settings stays empty
  // and matches no expected line.
  for (const QByteArray& line : process.readAllStandardOutput().split('\n'))
    if (line.startsWith("settings: ")) run.settings = line;
  run.err = process.readAllStandardError();
  return run;
}

// Makes the missing parent folders too. A failed ASSERT leaves only this helper: the test is
// marked as failed but goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// What the child prints when it took nothing from any file.
const QByteArray defaultsLine = "settings: modelColor=orange background=dark showGrid=1";

// Every file the shared settings would read, the user's own and each it
// falls back on (also in the system folders of XDG_CONFIG_DIRS), is checked
// before it is opened: a FIFO, a folder, an oversized file or a link to a
// device in any of those places leaves the start free and the defaults in
// force; one line names the file, which stays as it was. A refused
// fallback leaves the user's own file read and written.
TEST(SharedSettings, NoFileTheyWouldReadHoldsTheStart) {
  // A place where Qt looks for settings, relative to the temporary folder. own marks the one file
  // that the application also writes to.
  struct Place {
    const char* what;
    const char* file;  // in the process's folder
    bool own;
  };
  const Place places[] = {
      {"own file", "process/config/Quenlo/Quenlo.conf", true},
      {"organisation's file", "process/config/Quenlo.conf", false},
      {"system application file", "system-b/Quenlo/Quenlo.conf", false},
      {"system organisation's file", "system-b/Quenlo.conf", false},
  };
  // Read, this would make the model green.
  const QByteArray oversized = "[General]\nmodelColor=green\n" + QByteArray(maxSettingsFileBytes, ';') + "\n";
  for (const Place& place : places) {
    // Each kind is tried in each place with a fresh folder and a fresh child, so one combination
    // cannot affect the next.
    for (const testing::Irregular kind : testing::kIrregulars) {
      SCOPED_TRACE(std::string(place.what) + ": " + testing::describe(kind));
      TemporaryFolder folder;
      const QString path = folder.file(QString::fromLatin1(place.file));
      ASSERT_TRUE(testing::placeIrregular(kind, path, oversized));
      // A sane fallback in the first system folder, which is left out with
      // the others once one is refused.
      writeFile(folder.file(QStringLiteral("system-a/Quenlo.conf")), "[General]\nbackground=light\n");

      const SharedRun run = runShared(folder);
      ASSERT_TRUE(run.finished) << run.err.toStdString();
      // The dark background matters here: the sane file in system-a says light, so reading it
      // would change the line. One refused file therefore switches off the fallbacks as a group.
      EXPECT_EQ(run.settings, defaultsLine);
      const QList<QByteArray> lines = run.err.split('\n');
      const QByteArray name = QFile::encodeName(path);
      // Exactly one line may name the file: none would leave the user guessing, and several would
      // mean that it was reported at every look.
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const QByteArray& l) { return l.contains(name); }), 1)
          << run.err.toStdString();
      EXPECT_TRUE(testing::isUnchanged(kind, path, oversized));
      // The switch set in the process went to the user's own file, unless
      // that file was the one refused.
      const QString own = folder.file(QStringLiteral("process/config/Quenlo/Quenlo.conf"));
      // The child turned the axes off and synced. The value must be in the user's own file even if
      // a fallback was refused; if the own file itself was refused, the check above has already
      // shown it unchanged.
      if (!place.own) {
        EXPECT_EQ(QSettings(own, QSettings::IniFormat).value(QLatin1StringView(kShowAxesKey)).toString(),
                  QStringLiteral("false"));
      }
    }
  }
}

// With every file sane the fallbacks serve as before: the user's own file
// first, then the organisation's, then the system folders in their order.
// With a system file refused, the user's own values still hold.
TEST(SharedSettings, SaneFilesAreReadInQtsOrder) {
  // The files to write before the child starts, and the line it should then print.
  struct Row {
    const char* what;
    std::vector<std::pair<const char*, QByteArray>> files;
    QByteArray expected;
  };
  // Precedence works key by key. In the second row green comes from system-a, and slate from
  // system-b because system-a has no background. In the third the application's file in the later
  // folder beats the organisation's file in the earlier one, so blue wins over red. In the fourth
  // three files give one value each, and the system's green loses to the user's white. In the last
  // the oversized file makes the green of the sane system file disappear too.
  const std::vector<Row> rows = {
      {"nothing stored", {}, defaultsLine},
      {"the system folders in their order",
       {{"system-a/Quenlo/Quenlo.conf", "[General]\nmodelColor=green\n"},
        {"system-b/Quenlo/Quenlo.conf", "[General]\nmodelColor=red\nbackground=slate\n"}},
       "settings: modelColor=green background=slate showGrid=1"},
      {"the application's file before the organisation's",
       {{"system-a/Quenlo.conf", "[General]\nmodelColor=red\n"},
        {"system-b/Quenlo/Quenlo.conf", "[General]\nmodelColor=blue\n"}},
       "settings: modelColor=blue background=dark showGrid=1"},
      {"the user's files before the system's",
       {{"process/config/Quenlo/Quenlo.conf", "[General]\nshowGrid=false\n"},
        {"process/config/Quenlo.conf", "[General]\nmodelColor=white\n"},
        {"system-a/Quenlo/Quenlo.conf", "[General]\nmodelColor=green\nbackground=light\n"}},
       "settings: modelColor=white background=light showGrid=0"},
      {"a refused system file: the user's own file alone",
       {{"process/config/Quenlo/Quenlo.conf", "[General]\nshowGrid=false\n"},
        {"system-a/Quenlo/Quenlo.conf", "[General]\nmodelColor=green\n"},
        {"system-b/Quenlo.conf", "[General]\nbackground=light\n" + QByteArray(maxSettingsFileBytes, ';')}},
       "settings: modelColor=orange background=dark showGrid=0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TemporaryFolder folder;
    // The files are complete before the child starts, so their order in the row has no influence
    // on the result.
    for (const auto& [file, bytes] : row.files) writeFile(folder.file(QString::fromLatin1(file)), bytes);
    const SharedRun run = runShared(folder);
    ASSERT_TRUE(run.finished) << run.err.toStdString();
    // The whole line is compared, so a value that should have stayed at its default is checked
    // along with the ones that were set.
    EXPECT_EQ(run.settings, row.expected);
  }
}

}  // namespace
}  // namespace quenlo::app
