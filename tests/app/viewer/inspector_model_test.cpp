// The inspector's texts: every row of a loaded model in millimetres and in
// inches, the rows that come and go, and the number texts of its controls.
#include "app/viewer/inspector_model.h"

#include <QLocale>

#include <gtest/gtest.h>

#include "app/base/work_runner.h"
#include "app/viewer/viewer_model.h"
#include "mesh/geometry/demo_models.h"
#include "mesh/load/mesh_loader.h"
#include "tests/app/viewer_test_support.h"

namespace quenlo::app {
namespace {

using testing::loadedModelOf;
using testing::meshOf;
using testing::runEventsUntil;
using testing::square;

// Initialised at namespace scope, so the environment is registered before main runs any test.
// GoogleTest takes ownership of the object, and it must not be deleted here.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment(false));

// The macro has to expand to a string literal, because it is joined to the path by literal
// concatenation. Tests that really load this file need the samples folder of the source tree.
const char* const cubeStl = QUENLO_SOURCE_DIR "/samples/calibration_cube.stl";

// Gives each test its own settings and work runner, and a shortcut to a loaded model. Models are
// locals of the test bodies, so they are destroyed before the settings and the runner they refer
// to; keep that order when adding members or storing a model in the fixture.
class InspectorModelTest : public ::testing::Test {
 protected:
  // A ready model of `file` (the real loader) or of `loaded`.
  std::unique_ptr<ViewerModel> ready(const char* file,
                                     std::shared_ptr<const mesh::LoadedModel> loaded = nullptr) {
    ViewerServices services;
    // With `loaded` given, the loader returns that same object and ignores the path, so the file
    // need not exist. With null the default loader stays in place and `file` is read for real.
    if (loaded)
      services.loader = [loaded](const std::filesystem::path&, const mesh::LoadOptions&,
                                 const std::function<void(double)>&,
                                 const std::function<bool()>&) { return loaded; };
    services.runner = &runner_;
    // No renderer is ever made here: the rows are built from the model and the settings alone, so
    // these tests need no 3D view.
    services.rendererFactory = [] { return nullptr; };
    auto model = std::make_unique<ViewerModel>(file, fixture_.settings(), std::move(services));
    model->load();
    // Loading finishes through the event loop, so events have to run until the content leaves the
    // loading state. A failed load ends the wait too, which is why a caller that depends on a
    // ready model has to check for it.
    EXPECT_TRUE(runEventsUntil([&] { return model->content().kind != ViewerContent::Kind::loading; }));
    return model;
  }

  testing::SettingsFixture fixture_;
  WorkRunner runner_{2};
  // A fixed locale keeps group separators and decimal points the same on every machine.
  const QLocale us_{QLocale::English, QLocale::UnitedStates};
};

TEST_F(InspectorModelTest, CubeRowsInMillimetresAndInches) {
  auto model = ready(cubeStl);
  ASSERT_TRUE(model->isReady());
  std::optional<InspectorRows> r = InspectorModel::rows(*model, fixture_.settings(), us_);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->width, "20.00 mm");
  EXPECT_EQ(r->depth, "20.00 mm");
  EXPECT_EQ(r->height, "20.00 mm");
  EXPECT_FALSE(r->fileUnitValue);
  // A 20 mm cube holds 20 × 20 × 20 = 8,000 mm³, which is 8.00 cm³, and its six faces of 400 mm²
  // make 2,400 mm², which is 24.00 cm².
  EXPECT_EQ(r->volume, "8.00 cm³");
  EXPECT_EQ(r->surfaceArea, "24.00 cm²");
  EXPECT_EQ(r->format, "STL (binary)");
  EXPECT_EQ(r->triangles, "12");
  EXPECT_FALSE(r->objects);
  EXPECT_EQ(r->watertight, CheckResult::yes);
  EXPECT_EQ(r->normalsConsistent, CheckResult::yes);
  EXPECT_FALSE(r->simplifiedNote);
  EXPECT_TRUE(r->warnings.isEmpty());

  fixture_.settings().setDisplayUnit(core::DisplayUnit::inch);
  // The rows are a snapshot of texts: a changed setting shows only once they are built again. The
  // model itself is not reloaded.
  r = InspectorModel::rows(*model, fixture_.settings(), us_);
  ASSERT_TRUE(r);
  // 20 / 25.4 = 0.7874, shown with three decimals in inches where millimetres here have two.
  EXPECT_EQ(r->width, "0.787 in");
  EXPECT_EQ(r->depth, "0.787 in");
  EXPECT_EQ(r->height, "0.787 in");
  // Volume and area stay metric.
  EXPECT_EQ(r->volume, "8.00 cm³");

  // Read in inches, every size grows by 25.4.
  fixture_.settings().setDisplayUnit(core::DisplayUnit::millimeter);
  // This changes how the file's numbers are read, not how sizes are displayed, so volume changes
  // as well: 20 × 25.4 = 508 mm a side, and 8 cm³ × 25.4³ = 131,096.51 cm³.
  model->setFileUnit(mesh::LengthUnit::inch);
  r = InspectorModel::rows(*model, fixture_.settings(), us_);
  EXPECT_EQ(r->width, "508.0 mm");
  EXPECT_EQ(r->volume, "131,096.51 cm³");
}

TEST_F(InspectorModelTest, CostFollowsThePriceAndFilamentTheSettings) {
  auto model = ready(cubeStl);
  core::FilamentSettings f = fixture_.settings().filament();
  // A price of zero means there is no cost row at all, rather than a cost of zero. `f` is a copy,
  // so each change counts only after setFilament.
  f.pricePerKg = 0;
  f.currencyCode = QStringLiteral("USD");
  fixture_.settings().setFilament(f);
  EXPECT_FALSE(InspectorModel::rows(*model, fixture_.settings(), us_)->cost);
  f.pricePerKg = 25;
  fixture_.settings().setFilament(f);
  const std::optional<InspectorRows> r = InspectorModel::rows(*model, fixture_.settings(), us_);
  ASSERT_TRUE(r->cost);
  EXPECT_TRUE(r->cost->startsWith(QStringLiteral("$"))) << r->cost->toStdString();
  // The expected text is computed from the print report, so the test does not depend on the
  // default density, diameter or infill. It checks the formatting: grams with one decimal, meters
  // with two.
  const core::PrintReport report = *model->printReport();
  EXPECT_EQ(r->filament, QString::number(report.filament.weightGrams, 'f', 1) + " g · " +
                             QString::number(report.filament.lengthMeters, 'f', 2) + " m");
}

TEST_F(InspectorModelTest, StatedUnitObjectsSkippedChecksAndSimplifiedNote) {
  mesh::MeshStats stats;
  auto mesh = meshOf(square(0, 0, 5, 0));
  // The stats deliberately disagree with the mesh, which has only two triangles. That shows which
  // count each text uses: the triangles row takes the 3,000,000 of the stats, the note the 2 of
  // the mesh.
  stats.triangleCount = 3'000'000;
  stats.bounds = mesh->bounds;
  stats.objectCount = 2;
  // The unit passed here comes back as the file unit row, which the cube's STL leaves empty. The
  // object count of 2 likewise brings up a row that the cube does not have.
  auto loaded = std::make_shared<const mesh::LoadedModel>(
      mesh, stats, mesh::MeshFormat::threeMF, mesh::LengthUnit::centimeter, true,
      std::vector<mesh::LoadWarning>{}, std::nullopt, int64_t{3'000'000});
  auto model = ready("/models/part.3mf", loaded);
  const std::optional<InspectorRows> r = InspectorModel::rows(*model, fixture_.settings(), us_);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fileUnitValue, QStringLiteral("Centimeters"));
  EXPECT_EQ(r->format, "3MF");
  EXPECT_EQ(r->triangles, "3,000,000");
  EXPECT_EQ(r->objects, QStringLiteral("2"));
  // The closed and oriented flags of the stats were never set, and an unset flag reads as not
  // checked, which differs from a failed check.
  EXPECT_EQ(r->watertight, CheckResult::notChecked);
  EXPECT_EQ(r->normalsConsistent, CheckResult::notChecked);
  // No holes warning for a check that did not run.
  for (const QString& w : r->warnings) EXPECT_FALSE(w.contains(QStringLiteral("hole"))) << w.toStdString();
  // The note counts the reduced mesh on screen, not the source.
  EXPECT_EQ(r->simplifiedNote,
            QStringLiteral("Shown simplified (2 triangles) for speed. Size, volume, the print "
                           "report and exports use the full model; measuring and sections use the "
                           "simplified surface (within a fraction of a millimeter)."));
}

// A model over the display budget, reduced by the real loader: the note
// names the count of the reduced mesh on screen, not the source's.
TEST_F(InspectorModelTest, SimplifiedNoteNamesTheReducedCount) {
  testing::TemporaryFolder folder;
  const std::filesystem::path file = mesh::DemoModels::write(
      mesh::DemoModel::vase, folder.path().toStdString(), mesh::DemoFileFormat::stlBinary, "vase");
  mesh::LoadOptions options;
  // Lowers the limit far enough for a small demo model to exceed it, so the real reduction runs
  // without a huge file.
  options.maxDisplayTriangles = 2'000;
  const std::shared_ptr<const mesh::LoadedModel> loaded =
      mesh::MeshLoader::load(mesh::MeshSource::file(file), options);
  // These three checks are preconditions: unless the mesh was reduced to at most 2,000 triangles
  // from a larger source, the two counts could not be told apart below.
  ASSERT_TRUE(loaded->simplified);
  ASSERT_LE(loaded->mesh->triangleCount, 2'000);
  ASSERT_GT(loaded->stats.triangleCount, 2'000);
  // The finished result is handed over because ready() has no way to pass the lowered limit;
  // loading the path again would use other options.
  auto model = ready(file.c_str(), loaded);
  const std::optional<InspectorRows> r = InspectorModel::rows(*model, fixture_.settings(), us_);
  ASSERT_TRUE(r && r->simplifiedNote);
  EXPECT_TRUE(r->simplifiedNote->startsWith(QStringLiteral("Shown simplified (") +
                                            us_.toString(static_cast<qlonglong>(loaded->mesh->triangleCount)) +
                                            QStringLiteral(" triangles) for speed.")))
      << r->simplifiedNote->toStdString();
  EXPECT_EQ(r->triangles, us_.toString(static_cast<qlonglong>(loaded->stats.triangleCount)));
}

TEST_F(InspectorModelTest, NoRowsWithoutAModel) {
  ViewerServices services;
  services.loader = [](const std::filesystem::path&, const mesh::LoadOptions&,
                       const std::function<void(double)>&,
                       const std::function<bool()>&) -> std::shared_ptr<const mesh::LoadedModel> {
    // The exception must end as failed content, not escape into the test. ready() is not used
    // here, since the state before load() is checked as well.
    throw std::runtime_error("unreadable");
  };
  services.runner = &runner_;
  services.rendererFactory = [] { return nullptr; };
  ViewerModel model("/models/a.stl", fixture_.settings(), services);
  EXPECT_FALSE(InspectorModel::rows(model, fixture_.settings(), us_));  // loading
  model.load();
  ASSERT_TRUE(runEventsUntil([&] { return model.content().kind == ViewerContent::Kind::failed; }));
  EXPECT_FALSE(InspectorModel::rows(model, fixture_.settings(), us_));
}

// A file read only in part: data of the file left out of the model. Every
// kind of load warning, with the payloads on both sides of the line.
TEST(InspectorTexts, WarningsThatTellTheFileWasReadInPart) {
  using W = mesh::LoadWarning;
  // The announced count comes first and the held count second: 12,000 against 6,000 means
  // triangles are missing, while 5 against 12 means none are. For an archive the number is how
  // many models it has, so 1 leaves nothing out and 2 already does.
  const struct {
    const char* name;
    W warning;
    bool leavesDataOut;
  } cases[] = {
      {"ends early, count known", W::truncated(1280, 600), true},
      {"ends early, count unknown", W::truncated(std::nullopt, 600), true},
      {"holds fewer than announced", W::triangleCountMismatch(12000, 6000), true},
      {"holds more than announced", W::triangleCountMismatch(5, 12), false},
      {"announces none, holds some", W::triangleCountMismatch(0, 12), false},
      {"unusable coordinates", W::nonFiniteTrianglesSkipped(1), true},
      {"faces skipped", W::invalidFacesSkipped(3), true},
      {"material library missing", W::materialLibraryMissing("colours.mtl"), true},
      {"one of three models of an archive", W::openedFromArchive("parts/a.stl", 3), true},
      {"one of two models of an archive", W::openedFromArchive("parts/a.stl", 2), true},
      {"the only model of an archive", W::openedFromArchive("parts/a.stl", 1), false},
      {"values the header does not declare", W::undeclaredValuesIgnored(3, 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(InspectorModel::leavesDataOut(c.warning), c.leavesDataOut) << c.name;
}

TEST_F(InspectorModelTest, ReadInPartRowsAreThoseOfTheWarningsThatLeaveDataOut) {
  mesh::MeshStats stats;
  stats.triangleCount = 2;
  stats.objectCount = 1;
  stats.isClosed = false;  // a warning of the print report's own, first
  const std::shared_ptr<const mesh::Mesh> mesh = meshOf(square(0, 0, 5, 0));
  stats.bounds = mesh->bounds;
  // Warnings that leave data out alternate with ones that do not, so a wrong filter or a wrong
  // offset changes the indices expected below.
  auto loaded = std::make_shared<const mesh::LoadedModel>(
      mesh, stats, mesh::MeshFormat::stlBinary, std::nullopt, false,
      std::vector<mesh::LoadWarning>{mesh::LoadWarning::triangleCountMismatch(5, 12),
                                     mesh::LoadWarning::truncated(12000, 6000),
                                     mesh::LoadWarning::openedFromArchive("parts/a.stl", 1),
                                     mesh::LoadWarning::invalidFacesSkipped(2)},
      std::nullopt);
  // The path only serves as a name here, as the injected loader never opens it.
  auto model = ready(cubeStl, loaded);
  ASSERT_TRUE(model->isReady());
  const std::optional<InspectorRows> r = InspectorModel::rows(*model, fixture_.settings(), us_);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->warnings.size(), 5);
  EXPECT_EQ(r->warnings.at(0), "The mesh has holes: volume and filament are approximate.");
  // The indices point into the combined list, not into the load warnings. The holes warning takes
  // place 0 and the four load warnings follow in order as 1 to 4, so the truncated file is 2 and
  // the skipped faces are 4; without the report's own warning they would be 1 and 3.
  EXPECT_EQ(r->readInPart, (QList<qsizetype>{2, 4}));
  EXPECT_EQ(r->warnings.at(2), "The file is incomplete: it announces 12,000 triangles and holds only 6,000.");

  // A model read whole has none.
  auto whole = ready(cubeStl);
  const std::optional<InspectorRows> w = InspectorModel::rows(*whole, fixture_.settings(), us_);
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->readInPart.isEmpty());
}

// The tables are written by hand, so a new format or unit is not covered until its pair is added.
TEST(InspectorTexts, NamesOfFormatsAndUnits) {
  const std::pair<mesh::MeshFormat, const char*> formats[] = {
      {mesh::MeshFormat::stlBinary, "STL (binary)"}, {mesh::MeshFormat::stlAscii, "STL (ASCII)"},
      {mesh::MeshFormat::obj, "OBJ"}, {mesh::MeshFormat::ply, "PLY"}, {mesh::MeshFormat::threeMF, "3MF"}};
  for (const auto& [format, name] : formats) EXPECT_EQ(InspectorModel::formatName(format), name);
  const std::pair<mesh::LengthUnit, const char*> units[] = {
      {mesh::LengthUnit::micron, "Microns"}, {mesh::LengthUnit::millimeter, "Millimeters"},
      {mesh::LengthUnit::centimeter, "Centimeters"}, {mesh::LengthUnit::meter, "Meters"},
      {mesh::LengthUnit::inch, "Inches"}, {mesh::LengthUnit::foot, "Feet"}};
  for (const auto& [unit, name] : units) EXPECT_EQ(InspectorModel::unitName(unit), name);
}

TEST(InspectorTexts, InfillSliderSteps) {
  // One slider step is 5 percent, and a value between steps goes to the nearest: 37 / 5 = 7.4
  // gives 7, 38 / 5 = 7.6 gives 8. Values outside 0 to 100 are held at the ends, so -5 gives 0 and
  // 150 gives 20.
  const std::pair<int64_t, int> cases[] = {{-5, 0}, {0, 0}, {2, 0}, {3, 1}, {20, 4}, {35, 7},
                                           {37, 7}, {38, 8}, {100, 20}, {150, 20}};
  for (const auto& [percent, position] : cases)
    EXPECT_EQ(InspectorModel::infillSliderPosition(percent), position) << percent;
  EXPECT_EQ(InspectorModel::infillPercent(7), 35);
  EXPECT_EQ(InspectorModel::infillText(35), "35%");
}

TEST(InspectorTexts, PriceWithUpToTwoFractionDigitsInTheLocale) {
  const QLocale us(QLocale::English, QLocale::UnitedStates);
  const QLocale de(QLocale::German, QLocale::Germany);
  EXPECT_EQ(InspectorModel::priceText(20, us), "20");
  EXPECT_EQ(InspectorModel::priceText(19.5, us), "19.5");
  // Rounding to two decimals comes before trailing zeros are dropped: 1234.999 becomes 1235.00 and
  // then "1,235".
  EXPECT_EQ(InspectorModel::priceText(1234.999, us), "1,235");
  EXPECT_EQ(InspectorModel::priceText(19.99, de), "19,99");
  EXPECT_EQ(InspectorModel::parsePrice(QStringLiteral("19,99"), de), 19.99);
  // Parsing rounds to two decimals as well, so 24.456 is kept as 24.46. The comma depends on the
  // locale: a decimal sign in the German text above, a group separator in the US text below.
  EXPECT_EQ(InspectorModel::parsePrice(QStringLiteral("24.456"), us), 24.46);
  EXPECT_EQ(InspectorModel::parsePrice(QStringLiteral("1,200"), us), 1200);
  EXPECT_FALSE(InspectorModel::parsePrice(QStringLiteral("abc"), us));
  EXPECT_FALSE(InspectorModel::parsePrice(QString(), us));
  // Infinity is refused like text that is no number and like empty input: the result is empty, not
  // zero, so a caller can tell bad input from a price of 0.
  EXPECT_FALSE(InspectorModel::parsePrice(QStringLiteral("inf"), us));
}

}  // namespace
}  // namespace quenlo::app
