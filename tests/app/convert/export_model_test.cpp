/*
 * Drives an ExportModel over a real ViewerModel whose loader hands back a prepared mesh, with the
 * conversion and the replace question swapped for recording lambdas, so no model file is read or
 * written. The fixture's members steer those lambdas and keep what they were given. A test that
 * exports sets the members first, starts the export, then runs the event loop until isRunning()
 * turns false, because the conversion runs off the main thread and its outcome arrives through
 * that loop. Saves that go through exportModel() take their path from FakePlatform, while
 * startConversion() takes the target directly.
 */
#include "app/convert/export_model.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>

#include <atomic>
#include <cmath>
#include <limits>

#include "app/base/work_runner.h"
#include "app/viewer/viewer_model.h"
#include "core/convert/conversion_error.h"
#include "mesh/load/loaded_model.h"
#include "mesh/mesh_load_error.h"
#include "tests/app/fake_platform_services.h"
#include "tests/app/viewer_test_support.h"

namespace quenlo::app {
namespace {

using core::OutputFormat;
using mesh::LengthUnit;
using mesh::ModelAxis;
using testing::Gate;
using testing::meshOf;
using testing::runEventsUntil;
using SizeMode = ExportModel::SizeMode;

// Initialising this constant registers the environment before main() runs the tests. GoogleTest
// owns the object from then on, so it must not be deleted here.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment(false));

// NaN fails every ordered comparison, so a check written as "reject if <= 0" would let it through,
// and infinity passes a plain "> 0". Both therefore have rows of their own below.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Two triangles spanning the box (0, 0, 0)-(10, 20, depth).
std::shared_ptr<const mesh::Mesh> box(float depth, std::vector<uint32_t> colors = {}) {
  // Nine floats make one triangle. The extents are 10 in x, 20 in y and `depth` in z, all
  // different, so a mixed-up axis shows in the expected sizes; a depth of 0 gives a mesh that is
  // flat in z.
  std::vector<float> p{0, 0, 0, 10, 0, depth, 10, 20, depth, 0, 0, 0, 10, 20, depth, 0, 20, 0};
  auto plain = meshOf(p);
  if (colors.empty()) return plain;
  // The plain mesh is built first to supply the bounds, and `p` is given away only here. Callers
  // pass one colour for each of the two triangles.
  return mesh::Mesh::make(std::move(p), 2, plain->bounds, std::move(colors));
}

// `triangles` overrides only the count in the statistics. The mesh keeps its two triangles, so a
// test can claim 1,000,001 of them without building any. `unit` is the unit the file declares;
// leave it empty for a file that names none.
std::shared_ptr<const mesh::LoadedModel> loaded(std::shared_ptr<const mesh::Mesh> mesh,
                                                std::optional<LengthUnit> unit = std::nullopt,
                                                std::optional<int64_t> triangles = std::nullopt) {
  mesh::MeshStats stats;
  stats.triangleCount = triangles.value_or(mesh->triangleCount);
  stats.bounds = mesh->bounds;
  stats.objectCount = 1;
  return std::make_shared<const mesh::LoadedModel>(mesh, stats, mesh::MeshFormat::stlBinary, unit,
                                                   false, std::vector<mesh::LoadWarning>{},
                                                   std::nullopt);
}

// The lambdas from viewer() and services() use the fixture's members, so the models a test makes
// must go before the fixture does. Keeping them as locals of the test body ensures that.
class ExportModelTest : public ::testing::Test {
 protected:
  // A viewer model of `path` that has loaded `model` (none: still loading).
  std::unique_ptr<ViewerModel> viewer(std::shared_ptr<const mesh::LoadedModel> model,
                                      const char* path = "/models/part.obj") {
    ViewerServices services;
    // The path and options are ignored. The lambda holds its own share of the model, so the caller
    // may drop its pointer.
    services.loader = [model](const std::filesystem::path&, const mesh::LoadOptions&,
                              const std::function<void(double)>&,
                              const std::function<bool()>&) { return model; };
    services.runner = &runner_;
    services.rendererFactory = [] { return nullptr; };
    auto result = std::make_unique<ViewerModel>(path, fixture_.settings(), std::move(services));
    // Without a model load() is not called at all, which leaves the viewer in its not-ready state
    // instead of loading a null result.
    if (model) {
      result->load();
      // ASSERT_TRUE returns from the function with no value, so it can't be used in a helper that
      // returns one. A failed load is recorded and the test goes on.
      EXPECT_TRUE(runEventsUntil([&] { return result->isReady(); }));
    }
    return result;
  }

  ExportModel::Services services() {
    ExportModel::Services s;
    s.runner = &runner_;
    s.convert = [this](const std::filesystem::path& source, const std::filesystem::path& target,
                       const core::ConversionOptions& options, LengthUnit unit,
                       const std::function<void(double)>& progress,
                       const std::function<bool()>& isCancelled) {
      // Counted on entry, before the fields below are written. Waiting for the count alone is too
      // early to read them; tests wait for isRunning() to turn false as well.
      ++conversions_;
      lastOptions_ = options;
      lastSource_ = source;
      lastUnit_ = unit;
      // Reported before the gate, so a test can see 0.5 while the conversion is still held.
      progress(0.5);
      // A held conversion looks at isCancelled() just once, after the gate opens. A test must
      // therefore cancel first and open the gate second; otherwise the conversion runs on to a
      // normal result.
      if (holdConversion_) {
        gate_.wait();
        if (isCancelled()) {
          sawCancel_ = true;
          // Cancelling ends in an exception like a failure does, and the model has to tell the two
          // apart: this one may leave neither an error nor a result.
          throw mesh::MeshLoadError::cancelled();
        }
      }
      if (failWith_) std::rethrow_exception(failWith_);
      core::ConversionResult result;
      // Echoing the target lets resultURL() show which path the model settled on. No file appears
      // there, so a test that needs an existing file creates it itself.
      result.outputURL = target;
      result.triangleCount = 1234567;
      return result;
    };
    // Answers before it returns, so the questions of one export are all recorded by the time
    // exportModel() comes back.
    s.askReplace = [this](QWidget*, const QString& path, const QString&, std::function<void(bool)> answer) {
      askedAbout_ = path;
      askedAboutAll_ << path;
      answer(replaceAnswer_);
    };
    return s;
  }

  testing::SettingsFixture fixture_;
  // Pins the digit grouping and decimal point that the expected texts spell out, such as
  // "1,234,567" and "4.000", whatever the machine's locale.
  testing::ScopedLocale locale_{"en_US"};
  // Shared by the viewer's load and the export's conversion.
  WorkRunner runner_{2};
  Gate gate_;
  bool holdConversion_ = false;
  // Null means the conversion succeeds. Like holdConversion_, it is read by the running
  // conversion, so change it only while no export is running.
  std::exception_ptr failWith_;
  // Atomic because tests poll it while the conversion may be running. The plain last… fields are
  // to be read only after the export has ended.
  std::atomic<int> conversions_{0};
  std::atomic<bool> sawCancel_{false};
  core::ConversionOptions lastOptions_;
  std::filesystem::path lastSource_;
  LengthUnit lastUnit_ = LengthUnit::millimeter;
  QString askedAbout_;
  // Keeps every question in order, where askedAbout_ holds just the latest; needed where one
  // export may ask twice.
  QStringList askedAboutAll_;
  bool replaceAnswer_ = false;
};

// One row of the scale table. An empty `scale` marks input that can't be exported, and the row
// then expects a dash for the size and canExport() to be false. `depth` is in file units,
// `fitValue` in the display unit, and `scale` leads from file numbers to millimeters.
struct SizeCase {
  const char* name;
  LengthUnit fileUnit;
  std::optional<LengthUnit> declared;
  core::DisplayUnit display;
  float depth;
  SizeMode mode;
  double percent;
  ModelAxis axis;
  double fitValue;
  std::optional<double> scale;
  const char* sizeText;
  bool note;
};

TEST_F(ExportModelTest, ScaleNewSizeAndUnitNote) {
  // Fit z to 2 in: 2 in is 50.8 mm, over a depth of 5 that is a scale of 10.16, so x becomes 101.6
  // mm, shown as 4.000 in. Inch file at 100 %: 10 × 25.4 gives 254.00 mm. The note appears when
  // inches were chosen for a file that declares no unit, and stays away when the file itself says
  // inches.
  const SizeCase cases[] = {
      {"inch file at 100 %", LengthUnit::inch, {}, core::DisplayUnit::millimeter, 5,
       SizeMode::percent, 100, ModelAxis::z, 0, 25.4, "254.00 × 508.00 × 127.00 mm", true},
      {"millimetres at 50 %", LengthUnit::millimeter, {}, core::DisplayUnit::millimeter, 5,
       SizeMode::percent, 50, ModelAxis::z, 0, 0.5, "5.00 × 10.00 × 2.50 mm", false},
      {"declared unit: no note", LengthUnit::inch, LengthUnit::inch, core::DisplayUnit::millimeter, 5,
       SizeMode::percent, 100, ModelAxis::z, 0, 25.4, "254.00 × 508.00 × 127.00 mm", false},
      {"fit z to 2 in", LengthUnit::millimeter, {}, core::DisplayUnit::inch, 5, SizeMode::fit, 100,
       ModelAxis::z, 2, 50.8 / 5, "4.000 × 8.000 × 2.000 in", false},
      {"fit x to 30 mm", LengthUnit::millimeter, {}, core::DisplayUnit::millimeter, 5, SizeMode::fit,
       100, ModelAxis::x, 30, 3, "30.00 × 60.00 × 15.00 mm", false},
      {"percent 0", LengthUnit::millimeter, {}, core::DisplayUnit::millimeter, 5, SizeMode::percent, 0,
       ModelAxis::z, 0, {}, "—", false},
      {"percent -1", LengthUnit::millimeter, {}, core::DisplayUnit::millimeter, 5, SizeMode::percent,
       -1, ModelAxis::z, 0, {}, "—", false},
      {"percent NaN", LengthUnit::millimeter, {}, core::DisplayUnit::millimeter, 5, SizeMode::percent,
       nan, ModelAxis::z, 0, {}, "—", false},
      {"percent infinite", LengthUnit::millimeter, {}, core::DisplayUnit::millimeter, 5,
       SizeMode::percent, inf, ModelAxis::z, 0, {}, "—", false},
      {"fit on a flat axis", LengthUnit::millimeter, {}, core::DisplayUnit::millimeter, 0, SizeMode::fit,
       100, ModelAxis::z, 10, {}, "—", false},
      {"fit to 0", LengthUnit::millimeter, {}, core::DisplayUnit::millimeter, 5, SizeMode::fit, 100,
       ModelAxis::x, 0, {}, "—", false},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    fixture_.settings().setDisplayUnit(c.display);
    auto view = viewer(loaded(box(c.depth), c.declared));
    view->setFileUnit(c.fileUnit);
    ExportModel model(*view, fixture_.settings(), services());
    model.setSizeMode(c.mode);
    model.setPercent(c.percent);
    model.setFitAxis(c.axis);
    model.setFitValue(c.fitValue);
    // Stops the test on a mismatch, so the dereference below is reached only when scaleFactor()
    // has a value.
    ASSERT_EQ(model.scaleFactor().has_value(), c.scale.has_value());
    if (c.scale) {
      EXPECT_NEAR(*model.scaleFactor(), *c.scale, 1e-12);
    }
    EXPECT_EQ(model.newSizeText(QLocale()), QString::fromUtf8(c.sizeText));
    EXPECT_EQ(model.canExport(), c.scale.has_value());
    EXPECT_EQ(model.unitNote(),
              c.note ? QStringLiteral("The file is read as inches (Inspector › File units) and "
                                      "written in millimeters.")
                     : QString());
  }
}

// No FakePlatform is installed here: the export is expected to stop before it gets as far as a
// save dialog.
TEST_F(ExportModelTest, NoModelMeansNoScaleAndNoExport) {
  auto view = viewer(nullptr);
  ExportModel model(*view, fixture_.settings(), services());
  EXPECT_FALSE(model.scaleFactor());
  EXPECT_EQ(model.newSizeText(QLocale()), QStringLiteral("—"));
  model.exportModel(nullptr);
  EXPECT_EQ(conversions_, 0);
}

TEST_F(ExportModelTest, ShownSheetTakesTheZExtentInTheDisplayUnitAndTheColourSetting) {
  fixture_.settings().setDisplayUnit(core::DisplayUnit::inch);
  fixture_.settings().setUseFileColors(false);
  auto view = viewer(loaded(box(3.33f)));
  view->setFileUnit(LengthUnit::centimeter);
  ExportModel model(*view, fixture_.settings(), services());
  // The constructor does not read the colour setting, which is already off here. prepareForShow()
  // is what copies it in.
  EXPECT_TRUE(model.keepColors());
  model.prepareForShow();
  // The expected value is rounded to two decimals: 3.33 cm is 33.3 mm, and 33.3 / 25.4 = 1.3110…
  // gives 1.31.
  EXPECT_DOUBLE_EQ(model.fitValue(), 1.31);  // 33.3 mm = 1.311 in
  EXPECT_FALSE(model.keepColors());
}

TEST_F(ExportModelTest, ProposedNames) {
  // "-scaled" is added for any percent other than 100, NaN included, and for fit mode even while
  // the percent still stands at 100. Only the last extension is dropped, so "bracket.final.obj"
  // keeps "bracket.final".
  struct Case {
    const char* path;
    OutputFormat format;
    SizeMode mode;
    double percent;
    const char* name;
  } const cases[] = {
      {"/m/part.obj", OutputFormat::stlBinary, SizeMode::percent, 100, "part.stl"},
      {"/m/part.obj", OutputFormat::stlAscii, SizeMode::percent, 100.5, "part-scaled.stl"},
      {"/m/part.obj", OutputFormat::stlBinary, SizeMode::fit, 100, "part-scaled.stl"},
      {"/m/part.obj", OutputFormat::threeMF, SizeMode::percent, nan, "part-scaled.3mf"},
      {"/m/bracket.final.obj", OutputFormat::stlBinary, SizeMode::percent, 100, "bracket.final.stl"},
      {"/m/part.stl", OutputFormat::ply, SizeMode::percent, 100, "part.ply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = viewer(loaded(box(5)), c.path);
    ExportModel model(*view, fixture_.settings(), services());
    model.setFormat(c.format);
    model.setSizeMode(c.mode);
    model.setPercent(c.percent);
    EXPECT_EQ(model.suggestedName(), QString::fromUtf8(c.name));
  }
}

// The target never falls below 4, even when the mesh has fewer: 10 at 5 % is 0.5 and 3 at 95 % is
// 2.85, and both give 4. The half in 500,000.5 is not rounded up.
TEST_F(ExportModelTest, TargetTriangleCounts) {
  struct Case {
    int64_t triangles;
    double keep;
    int64_t target;
  } const cases[] = {{10, 5, 4}, {1'000'001, 50, 500'000}, {100, 5, 5}, {3, 95, 4}};
  for (const Case& c : cases) {
    auto view = viewer(loaded(box(5), std::nullopt, c.triangles));
    ExportModel model(*view, fixture_.settings(), services());
    model.setKeepPercent(c.keep);
    EXPECT_EQ(model.targetTriangleCount(), c.target) << c.triangles << " at " << c.keep;
  }
  auto view = viewer(loaded(box(5), std::nullopt, 1'000'001));
  ExportModel model(*view, fixture_.settings(), services());
  // No percentage is set on this model, so the 500,000 also checks the default of 50. The limit
  // reaches the options only with simplifying on; without it maxTriangles stays empty.
  model.setSimplify(true);
  EXPECT_EQ(model.keepCaption(QLocale()),
            QStringLiteral("About 500,000 of 1,000,001 triangles. Fine detail may soften."));
  EXPECT_EQ(model.conversionOptions().maxTriangles, 500'000);
  // 12 lies 2 from 10 and 3 from 15, so it goes down.
  model.setKeepPercent(12);  // snaps to a step of 5
  EXPECT_EQ(model.keepPercent(), 10);
}

TEST_F(ExportModelTest, KeepFileColorsOnlyForColouredMeshesAndNotAsciiStl) {
  struct Case {
    bool colored;
    OutputFormat format;
    bool offered;
  } const cases[] = {{false, OutputFormat::obj, false},
                     {true, OutputFormat::stlAscii, false},
                     {true, OutputFormat::obj, true},
                     {true, OutputFormat::stlBinary, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    auto view = viewer(loaded(c.colored ? box(5, {0xFFFF0000, 0}) : box(5)));
    ExportModel model(*view, fixture_.settings(), services());
    model.setFormat(c.format);
    // Switched on in every row, also where the choice isn't offered: the options must still come
    // out false there, whatever the stored flag says.
    model.setKeepColors(true);
    EXPECT_EQ(model.offersKeepColors(), c.offered);
    EXPECT_EQ(model.conversionOptions().keepColors, c.offered);
  }
}

TEST_F(ExportModelTest, OptionsFoldTheUnitIntoTheScale) {
  auto view = viewer(loaded(box(5)));
  view->setFileUnit(LengthUnit::inch);
  ExportModel model(*view, fixture_.settings(), services());
  model.setFormat(OutputFormat::ply);
  model.setPercent(200);
  model.setPlaceOnBed(true);
  const core::ConversionOptions options = model.conversionOptions();
  EXPECT_EQ(options.format, OutputFormat::ply);
  // 25.4 for the inch times 2 for 200 %. Because the scale already holds the unit, convertsUnits
  // has to stay false, or the inch factor would be applied twice.
  EXPECT_DOUBLE_EQ(options.scale, 50.8);
  EXPECT_EQ(options.outputUnit, LengthUnit::millimeter);
  EXPECT_FALSE(options.maxTriangles);
  EXPECT_TRUE(options.placeOnBed);
  EXPECT_FALSE(options.convertsUnits);
}

TEST_F(ExportModelTest, OnlyTheFormatSurvivesANewSheet) {
  auto view = viewer(loaded(box(5)));
  {
    // The block ends this model's life before the next one is made, so whatever the next one knows
    // came through the settings.
    ExportModel model(*view, fixture_.settings(), services());
    EXPECT_EQ(model.format(), OutputFormat::stlBinary);
    model.setFormat(OutputFormat::obj);
    model.setPercent(50);
    model.setSimplify(true);
  }
  EXPECT_EQ(fixture_.settings().store().value("export.format").toString(), "obj");
  ExportModel next(*view, fixture_.settings(), services());
  EXPECT_EQ(next.format(), OutputFormat::obj);
  EXPECT_EQ(next.percent(), 100);
  EXPECT_FALSE(next.simplify());
  // The stored word is matched by exact letter case. A value that isn't recognised falls back to
  // binary STL.
  fixture_.settings().store().setValue("export.format", "OBJ");
  EXPECT_EQ(ExportModel(*view, fixture_.settings(), services()).format(), OutputFormat::stlBinary);
}

TEST_F(ExportModelTest, SaveDialogProposesTheNameInTheModelsFolder) {
  testing::FakePlatform platform;
  auto view = viewer(loaded(box(5)), "/models/deep/part.obj");
  ExportModel model(*view, fixture_.settings(), services());
  model.setFormat(OutputFormat::threeMF);
  model.exportModel(nullptr);
  EXPECT_EQ(platform.dialogs.saves, 1);
  EXPECT_EQ(platform.dialogs.lastSave.directory, "/models/deep");
  EXPECT_EQ(platform.dialogs.lastSave.suggestedName, "part.3mf");
  EXPECT_EQ(platform.dialogs.lastSave.defaultSuffix, "3mf");
  // An assertion, since the next line indexes the first filter.
  ASSERT_EQ(platform.dialogs.lastSave.filters.size(), 1u);
  EXPECT_EQ(platform.dialogs.lastSave.filters[0].extensions, QStringList{"3mf"});
  EXPECT_EQ(conversions_, 0);  // the dialog was cancelled
}

TEST_F(ExportModelTest, SuccessShowsTheSavedLine) {
  testing::FakePlatform platform;
  testing::TemporaryFolder folder;
  platform.dialogs.saveAnswer = SaveFileChoice{folder.file("out.stl"), false};
  auto view = viewer(loaded(box(5)), "/models/part.stl");
  view->setFileUnit(LengthUnit::inch);
  ExportModel model(*view, fixture_.settings(), services());
  model.exportModel(nullptr);
  // Holds right after the call because the fake dialog answers at once, and the end of the export
  // can't be noticed before the event loop runs.
  EXPECT_TRUE(model.isRunning());
  ASSERT_TRUE(runEventsUntil([&] { return !model.isRunning(); }));
  EXPECT_EQ(lastSource_, std::filesystem::path("/models/part.stl"));
  EXPECT_EQ(lastUnit_, LengthUnit::inch);
  // The name is isolated, so the sentence keeps its direction.
  EXPECT_EQ(model.resultText(), QStringLiteral("Saved \u2068out.stl\u2069 (1,234,567 triangles)"));
  EXPECT_EQ(model.resultURL(), std::filesystem::path(folder.file("out.stl").toStdString()));
  EXPECT_FALSE(model.errorText());
}

TEST_F(ExportModelTest, ErrorsShowTheSentenceAndCancellingShowsNothing) {
  auto view = viewer(loaded(box(5)));
  ExportModel model(*view, fixture_.settings(), services());
  failWith_ = std::make_exception_ptr(core::ConversionError::targetIsSource());
  // Skips the save dialog and the replace question, so no FakePlatform is needed. The fake
  // conversion never touches the path.
  model.startConversion("/tmp/x.stl");
  ASSERT_TRUE(runEventsUntil([&] { return !model.isRunning(); }));
  EXPECT_EQ(model.errorText(), QStringLiteral("The output file would replace the file being "
                                              "converted. Choose another name or folder."));

  failWith_ = nullptr;
  holdConversion_ = true;
  model.startConversion("/tmp/x.stl");
  EXPECT_FALSE(model.errorText());  // a new export clears the old sentence
  ASSERT_TRUE(runEventsUntil([&] { return gate_.waiting() == 1; }));
  // The conversion has already reported 0.5 by the time it waits at the gate, but the model picks
  // it up later, so this needs its own wait.
  ASSERT_TRUE(runEventsUntil([&] { return model.progress() == 0.5; }));  // the 100 ms poll
  model.cancelExport();
  // Cancelling is only a request. The export counts as running until the conversion has actually
  // returned.
  EXPECT_TRUE(model.isRunning());
  gate_.open();
  ASSERT_TRUE(runEventsUntil([&] { return !model.isRunning(); }));
  EXPECT_FALSE(model.errorText());
  EXPECT_FALSE(model.resultText());
}

TEST_F(ExportModelTest, ClosingTheTabCancelsItsExport) {
  auto view = viewer(loaded(box(5)));
  ExportModel model(*view, fixture_.settings(), services());
  holdConversion_ = true;
  model.startConversion("/tmp/x.stl");
  // The conversion must be inside the gate before the tab goes; cancelled any earlier, it might
  // never start, and sawCancel_ would prove nothing.
  ASSERT_TRUE(runEventsUntil([&] { return gate_.waiting() == 1; }));
  // The export model outlives its viewer here, so finishing the export must not depend on the
  // viewer still being there.
  view.reset();
  gate_.open();
  ASSERT_TRUE(runEventsUntil([&] { return !model.isRunning(); }));
  // Shows that the request reached the conversion itself, and not merely that the model dropped
  // its outcome.
  EXPECT_TRUE(sawCancel_);
  EXPECT_FALSE(model.errorText());
  EXPECT_FALSE(model.resultText());
}

TEST_F(ExportModelTest, AnExistingMaterialLibraryIsReplacedOnlyWhenTheUserAgrees) {
  testing::FakePlatform platform;
  testing::TemporaryFolder folder;
  // A real file, since the model looks for an existing library on disk. The target out.obj does
  // not exist, so the one question is about the library.
  QFile library(folder.file("out.mtl"));
  ASSERT_TRUE(library.open(QIODevice::WriteOnly));
  library.write("newmtl mine\n");
  library.close();
  platform.dialogs.saveAnswer = SaveFileChoice{folder.file("out.obj"), false};
  auto view = viewer(loaded(box(5)));
  ExportModel model(*view, fixture_.settings(), services());
  model.setFormat(OutputFormat::obj);

  replaceAnswer_ = false;
  model.exportModel(nullptr);
  EXPECT_EQ(askedAbout_, folder.file("out.mtl"));
  // Gives anything queued by mistake a chance to run before the count is checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(conversions_, 0);
  EXPECT_FALSE(model.isRunning());

  replaceAnswer_ = true;
  model.exportModel(nullptr);
  ASSERT_TRUE(runEventsUntil([&] { return conversions_ == 1 && !model.isRunning(); }));

  // No library beside the target: no question.
  askedAbout_.clear();
  platform.dialogs.saveAnswer = SaveFileChoice{folder.file("other.obj"), false};
  model.exportModel(nullptr);
  ASSERT_TRUE(runEventsUntil([&] { return conversions_ == 2 && !model.isRunning(); }));
  EXPECT_TRUE(askedAbout_.isEmpty());
}

// A dialog of the desktop returns the name as chosen: the export puts it
// right itself and asks about a file under the new name, which that dialog
// never did.
TEST_F(ExportModelTest, AChosenNameOfAnotherFormatIsSavedUnderTheFormatsExtension) {
  testing::FakePlatform platform;
  testing::TemporaryFolder folder;
  auto view = viewer(loaded(box(5)));
  ExportModel model(*view, fixture_.settings(), services());
  model.setFormat(OutputFormat::threeMF);
  // An empty string stands for "nothing saved", so a failed export shows as a plain mismatch
  // instead of an exception.
  const auto savedTo = [&] { return QString::fromStdString(model.resultURL().value_or("").string()); };

  platform.dialogs.saveAnswer = SaveFileChoice{folder.file("chain.ply"), false};
  model.exportModel(nullptr);
  // Calling an empty std::function throws, so its presence is asserted before the call. It maps a
  // path to the name for the chosen format, in the dialog's hands as well.
  ASSERT_TRUE(platform.dialogs.lastSave.pathForType);
  EXPECT_EQ(platform.dialogs.lastSave.pathForType(QStringLiteral("/a/b.PLY")), QStringLiteral("/a/b.3mf"));
  ASSERT_TRUE(runEventsUntil([&] { return conversions_ == 1 && !model.isRunning(); }));
  EXPECT_EQ(savedTo(), folder.file("chain.3mf"));
  EXPECT_TRUE(askedAboutAll_.isEmpty());

  // chain.3mf now exists: the export asks, and a no writes nothing.
  QFile existing(folder.file("chain.3mf"));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.close();
  replaceAnswer_ = false;
  model.exportModel(nullptr);
  QCoreApplication::processEvents();
  // Comparing the whole list also proves that there was exactly one question. The dialog still
  // answers chain.ply; the question names the corrected path.
  EXPECT_EQ(askedAboutAll_, QStringList{folder.file("chain.3mf")});
  EXPECT_EQ(conversions_, 1);
  replaceAnswer_ = true;
  model.exportModel(nullptr);
  ASSERT_TRUE(runEventsUntil([&] { return conversions_ == 2 && !model.isRunning(); }));
  EXPECT_EQ(savedTo(), folder.file("chain.3mf"));

  // A name the dialog returns right asks nothing more, though the file exists.
  askedAboutAll_.clear();
  platform.dialogs.saveAnswer = SaveFileChoice{folder.file("chain.3mf"), false};
  model.exportModel(nullptr);
  ASSERT_TRUE(runEventsUntil([&] { return conversions_ == 3 && !model.isRunning(); }));
  EXPECT_TRUE(askedAboutAll_.isEmpty());

  // OBJ: the target under its new name, then the library beside it.
  model.setFormat(OutputFormat::obj);
  for (const char* name : {"chain.obj", "chain.mtl"}) {
    QFile file(folder.file(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  platform.dialogs.saveAnswer = SaveFileChoice{folder.file("chain.STL"), false};
  model.exportModel(nullptr);
  ASSERT_TRUE(runEventsUntil([&] { return conversions_ == 4 && !model.isRunning(); }));
  // Both files exist and chain.STL becomes chain.obj, so two questions come, target first.
  // Swapping the order would ask about the library of a target the user may yet refuse.
  EXPECT_EQ(askedAboutAll_, (QStringList{folder.file("chain.obj"), folder.file("chain.mtl")}));
  EXPECT_EQ(savedTo(), folder.file("chain.obj"));
  EXPECT_EQ(lastOptions_.format, OutputFormat::obj);

  // A no to the first question asks nothing more.
  askedAboutAll_.clear();
  replaceAnswer_ = false;
  model.exportModel(nullptr);
  QCoreApplication::processEvents();
  // The dialog's answer and both files are unchanged from the step before, so only the refusal
  // explains why the library question is missing.
  EXPECT_EQ(askedAboutAll_, QStringList{folder.file("chain.obj")});
  EXPECT_EQ(conversions_, 4);
}

}  // namespace
}  // namespace quenlo::app
