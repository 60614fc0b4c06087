/*
 * Drives a BatchJobModel through its setters and checks the file count, the request it builds,
 * when a start is allowed and how a run ends. The fixture supplies the model's two services as
 * lambdas: countFiles answers 3 with subfolders and 1 without, and runBatch reports once and then
 * waits. The lambdas run on the threads of a WorkRunner, and two gates hold them there until a
 * test opens the gate. Results come back through the event loop, so a test spins runEventsUntil
 * before it reads a count, a progress value or a summary.
 */
#include "app/convert/batch_job_model.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <atomic>
#include <cmath>
#include <limits>

#include "app/base/app_settings.h"
#include "app/base/color_choices.h"
#include "app/base/work_runner.h"
#include "tests/app/fake_platform_services.h"
#include "tests/app/viewer_test_support.h"

namespace quenlo::app {
namespace {

using core::OutputFormat;
using std::filesystem::path;
using testing::Gate;
using testing::runEventsUntil;

// The variable exists so that its initializer registers the environment before main runs the
// tests. GoogleTest owns the environment and deletes it.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment(false));

// Folder dialogs that answer from a list and record the prompts.
class FolderDialogs final : public FileDialogs {
 public:
  void openFiles(QWidget*, const OpenFilesRequest&, std::function<void(QStringList)> done) override {
    done({});
  }
  void saveFile(QWidget*, const SaveFileRequest&,
                std::function<void(std::optional<SaveFileChoice>)> done) override {
    done(std::nullopt);
  }
  // Answers inside the call, without an event loop, so a test can check the model on the line
  // after chooseInputFolder or chooseOutputFolder. An empty answer list gives the same result as
  // Cancel.
  void chooseFolder(QWidget*, const FolderRequest& request,
                    std::function<void(std::optional<QString>)> done) override {
    prompts << request.acceptLabel;
    std::optional<QString> answer;
    if (!answers.isEmpty()) answer = answers.takeFirst();
    if (answer && answer->isEmpty()) answer.reset();  // "" stands for Cancel
    done(answer);
  }
  QStringList answers;
  QStringList prompts;
};

class BatchJobModelTest : public ::testing::Test {
 protected:
  // The lambdas capture the fixture, so a model made from them must not outlive the test that made
  // it.
  BatchJobModel::Services services() {
    BatchJobModel::Services s;
    s.runner = &runner_;
    // The two counts differ by the recursive flag, so a test can tell from the number which
    // request was answered.
    s.countFiles = [this](const core::BatchRequest& request) -> int64_t {
      ++counts_;
      countedOutput_ = request.outputFolder;
      // exchange clears the flag as it reads it: just the first count after a test sets it waits,
      // and a later one passes straight through.
      if (holdCounts_.exchange(false)) gate_.wait();
      return request.recursive ? 3 : 1;
    };
    s.runBatch = [this](const core::BatchRequest& request,
                        const std::function<void(const core::BatchProgress&)>& progress,
                        const std::function<bool()>& isCancelled) {
      ranRequest_ = request;
      core::BatchProgress report;
      report.fraction = 0.25;
      report.currentFile = path("/in/a.stl");
      // Reported before the wait, so a test can see 25 % and the file name while the run is still
      // held.
      progress(report);
      runGate_.wait();
      core::BatchSummary summary;
      // Read after the gate opens: a stop() made while the run was held shows up here as
      // cancelled.
      summary.cancelled = isCancelled();
      summary.totalFiles = 3;
      return summary;
    };
    return s;
  }

  // A model with both folders chosen and its count in.
  std::unique_ptr<BatchJobModel> ready() {
    auto model = std::make_unique<BatchJobModel>(fixture_.settings(), services());
    model->setOutputFolder(path("/out"));
    model->setInputFolder(path("/in"));
    // canStart() needs a finished count, so the model is handed out with its count in. A failed
    // wait is recorded but does not end the test; the model is returned all the same.
    EXPECT_TRUE(runEventsUntil([&] { return model->fileCount().has_value(); }));
    return model;
  }

  testing::SettingsFixture fixture_;
  // Two jobs must be able to run at once: one test holds a count on the gate while a newer count
  // finishes.
  WorkRunner runner_{2};
  Gate gate_;
  Gate runGate_;
  // Atomic because the test thread sets or reads these while a worker uses them.
  std::atomic<bool> holdCounts_{false};
  std::atomic<int> counts_{0};
  // Written by a worker without a lock; the test reads it only after the count's result has come
  // in.
  path countedOutput_;
  core::BatchRequest ranRequest_;
};

TEST_F(BatchJobModelTest, StartsWithTheFormDefaultsAndTheStoredFormat) {
  BatchJobModel model(fixture_.settings(), services());
  EXPECT_EQ(model.format(), OutputFormat::threeMF);
  EXPECT_TRUE(model.recursive());
  EXPECT_TRUE(model.convert());
  EXPECT_EQ(model.percent(), 100);
  EXPECT_EQ(model.maxTriangles(), 250'000);
  EXPECT_EQ(model.thumbnailSize(), 512);
  EXPECT_EQ(model.overwrite(), core::OverwritePolicy::rename);
  EXPECT_FALSE(model.fileCount());
  model.setFormat(OutputFormat::stlAscii);
  model.setPercent(50);
  // The format is written to the settings as soon as it is set. The percent is not kept: the next
  // model has stlAscii but starts at 100 again.
  EXPECT_EQ(fixture_.settings().store().value("batch.format").toString(), "stlAscii");
  BatchJobModel next(fixture_.settings(), services());
  EXPECT_EQ(next.format(), OutputFormat::stlAscii);
  EXPECT_EQ(next.percent(), 100);
  // A stored name must match exactly. The same letters in another case are not recognized, and the
  // model falls back to 3MF.
  fixture_.settings().store().setValue("batch.format", "STLASCII");
  EXPECT_EQ(BatchJobModel(fixture_.settings(), services()).format(), OutputFormat::threeMF);
}

TEST_F(BatchJobModelTest, FolderChoicesSetTheOutputOnceAndRecountOnlyOnChange) {
  FolderDialogs dialogs;
  testing::FakePlatform platform;
  ScopedPlatformServices scope(
      PlatformServices{&dialogs, &platform.alerts, &platform.clipboard, &platform.desktop});
  BatchJobModel model(fixture_.settings(), services());

  dialogs.answers = {"/data/models"};
  model.chooseInputFolder(nullptr);
  EXPECT_EQ(dialogs.prompts, QStringList{"Choose"});
  EXPECT_EQ(model.inputFolder(), path("/data/models"));
  // With no output folder chosen yet, the first input folder brings one along: a "Quenlo Output"
  // folder inside it.
  EXPECT_EQ(model.outputFolder(), path("/data/models/Quenlo Output"));
  ASSERT_TRUE(runEventsUntil([&] { return model.fileCount() == 3; }));
  EXPECT_EQ(countedOutput_, path("/data/models/Quenlo Output"));

  dialogs.answers = {"/data/other"};
  model.chooseInputFolder(nullptr);
  // The output folder is set by now, so a second input folder leaves it alone.
  EXPECT_EQ(model.outputFolder(), path("/data/models/Quenlo Output"));
  ASSERT_TRUE(runEventsUntil([&] { return model.fileCount().has_value(); }));

  const int before = counts_;
  dialogs.answers = {"/data/models/Quenlo Output"};
  model.chooseOutputFolder(nullptr);
  EXPECT_EQ(dialogs.prompts.last(), "Save Here");
  EXPECT_TRUE(model.fileCount().has_value());  // the same folder: no recount
  QCoreApplication::processEvents();
  EXPECT_EQ(counts_, before);

  dialogs.answers = {"/elsewhere"};
  model.chooseOutputFolder(nullptr);
  // A changed folder drops the old count at once, before the new one is in, so an outdated number
  // is never shown for the new choice.
  EXPECT_FALSE(model.fileCount().has_value());
  ASSERT_TRUE(runEventsUntil([&] { return model.fileCount().has_value(); }));
  EXPECT_EQ(counts_, before + 1);

  dialogs.answers = {""};  // cancelled
  model.chooseOutputFolder(nullptr);
  EXPECT_EQ(model.outputFolder(), path("/elsewhere"));
}

TEST_F(BatchJobModelTest, ACountThatEndsAfterANewerRescanIsDropped) {
  BatchJobModel model(fixture_.settings(), services());
  model.setOutputFolder(path("/out"));
  // The first count would answer 3 but is held; the second answers 1 and arrives first. When the
  // gate opens, the 3 comes in late and must not replace the 1.
  holdCounts_ = true;
  model.setInputFolder(path("/in"));  // recursive: 3, held
  ASSERT_TRUE(runEventsUntil([&] { return gate_.waiting() == 1; }));
  model.setRecursive(false);  // 1, at once
  ASSERT_TRUE(runEventsUntil([&] { return model.fileCount() == 1; }));
  gate_.open();
  ASSERT_TRUE(runEventsUntil([&] { return runner_.busyCount() == 0; }));
  // An idle runner only says that the job has ended; its result may still be queued for this
  // thread. These rounds deliver it, so that a wrong overwrite would show in the next check.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(model.fileCount(), 1);
}

TEST_F(BatchJobModelTest, WhenStartIsEnabled) {
  struct Case {
    const char* name;
    std::function<void(BatchJobModel&)> change;
    bool enabled;
  } const cases[] = {
      {"ready", [](BatchJobModel&) {}, true},
      {"all outputs off",
       [](BatchJobModel& m) {
         m.setConvert(false);
         m.setThumbnails(false);
         m.setWriteReport(false);
       },
       false},
      {"only the report", [](BatchJobModel& m) {
         m.setConvert(false);
         m.setThumbnails(false);
       },
       true},
      {"percent 0", [](BatchJobModel& m) { m.setPercent(0); }, false},
      {"percent -5", [](BatchJobModel& m) { m.setPercent(-5); }, false},
      {"percent infinite", [](BatchJobModel& m) { m.setPercent(std::numeric_limits<double>::infinity()); },
       false},
      {"percent NaN", [](BatchJobModel& m) { m.setPercent(std::nan("")); }, false},
      {"no output folder", [](BatchJobModel& m) { m.setOutputFolder(std::nullopt); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = ready();
    c.change(*model);
    // Waiting for the count first makes sure that a disabled start comes from the change under
    // test and not from a count still under way.
    ASSERT_TRUE(runEventsUntil([&] { return model->fileCount().has_value(); }));
    EXPECT_EQ(model->canStart(), c.enabled);
  }
  // No files found.
  BatchJobModel empty(fixture_.settings(),
                      [&] {
                        auto s = services();
                        // Zero is a finished count, not a missing one: fileCount() has a value,
                        // yet there is nothing to start.
                        s.countFiles = [](const core::BatchRequest&) -> int64_t { return 0; };
                        return s;
                      }());
  empty.setOutputFolder(path("/out"));
  empty.setInputFolder(path("/in"));
  ASSERT_TRUE(runEventsUntil([&] { return empty.fileCount().has_value(); }));
  EXPECT_EQ(empty.fileCount(), 0);
  EXPECT_FALSE(empty.canStart());
}

TEST_F(BatchJobModelTest, TheRequestFollowsTheForm) {
  fixture_.settings().setBackground(BackgroundChoice::slate);
  fixture_.settings().setModelColor(ModelColorChoice::green);
  fixture_.settings().setUseFileColors(false);
  struct Case {
    OutputFormat format;
    bool simplify;
    bool keepColors;
    // The triangle limit the request should carry. Every case sets 100,000 below, but it reaches
    // the options only with simplify on.
    std::optional<int64_t> limit;
  } const cases[] = {
      {OutputFormat::stlBinary, false, false, std::nullopt},
      {OutputFormat::stlAscii, true, true, 100'000},
      {OutputFormat::obj, false, true, std::nullopt},
      {OutputFormat::ply, true, true, 100'000},
      {OutputFormat::threeMF, false, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    auto model = ready();
    model->setFormat(c.format);
    model->setSimplify(c.simplify);
    model->setMaxTriangles(100'000);
    // Percent becomes a factor: 250 / 100 = 2.5, as checked below.
    model->setPercent(250);
    model->setPlaceOnBed(true);
    model->setThumbnailSize(1024);
    model->setTransparent(true);
    model->setSourceUnit(mesh::LengthUnit::inch);
    model->setOverwrite(core::OverwritePolicy::skip);
    const std::optional<core::BatchRequest> request = model->request();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->inputFolder, path("/in"));
    EXPECT_EQ(request->outputFolder, path("/out"));
    EXPECT_TRUE(request->recursive);
    ASSERT_TRUE(request->operations.convert);
    const core::ConversionOptions& options = *request->operations.convert;
    EXPECT_EQ(options.format, c.format);
    EXPECT_DOUBLE_EQ(options.scale, 2.5);
    EXPECT_EQ(options.outputUnit, mesh::LengthUnit::millimeter);
    EXPECT_EQ(options.maxTriangles, c.limit);
    EXPECT_EQ(options.keepColors, c.keepColors);
    EXPECT_TRUE(options.placeOnBed);
    EXPECT_TRUE(options.convertsUnits);
    ASSERT_TRUE(request->operations.thumbnail);
    const core::ThumbnailOptions& thumb = *request->operations.thumbnail;
    EXPECT_EQ(thumb.sizePixels, 1024);
    EXPECT_TRUE(thumb.transparent);
    // The expected colours belong to the slate and green choices set at the top of the test; the
    // request takes them from the settings, not from the form.
    EXPECT_EQ(thumb.background, render::RGBA::fromArgb(0xFF1E2A3C, true));
    EXPECT_EQ(thumb.modelColor, render::RGBA::fromArgb(0xFF46B37A, true));
    EXPECT_EQ(thumb.viewMode, render::ViewMode::solid);
    EXPECT_FALSE(thumb.useFileColors);
    EXPECT_TRUE(request->operations.writeReport);
    EXPECT_EQ(request->operations.sourceUnit, mesh::LengthUnit::inch);
    EXPECT_EQ(request->overwrite, core::OverwritePolicy::skip);
  }
  auto model = ready();
  model->setConvert(false);
  model->setThumbnails(false);
  model->setWriteReport(false);
  // With all three outputs off there is still a request; only its operations are empty.
  EXPECT_TRUE(model->request()->operations.isEmpty());
}

TEST_F(BatchJobModelTest, ProgressNeverMovesBackAndKeepsTheLastFile) {
  BatchJobModel model(fixture_.settings(), services());
  const auto report = [](double fraction, std::optional<path> file) {
    core::BatchProgress p;
    p.fraction = fraction;
    p.currentFile = std::move(file);
    return p;
  };
  model.applyProgress(report(0.5, path("/in/sub/b.stl")));
  EXPECT_EQ(model.fraction(), 0.5);
  EXPECT_EQ(model.currentFile(), QStringLiteral("b.stl"));
  // A lower fraction and a missing file name are both ignored: 0.5 and b.stl stay.
  model.applyProgress(report(0.3, std::nullopt));
  EXPECT_EQ(model.fraction(), 0.5);
  EXPECT_EQ(model.currentFile(), QStringLiteral("b.stl"));
  model.applyProgress(report(0.7, path("/in/c.obj")));
  EXPECT_EQ(model.fraction(), 0.7);
  EXPECT_EQ(model.currentFile(), QStringLiteral("c.obj"));
}

TEST_F(BatchJobModelTest, ARunReportsAndEndsWithItsSummaryAndStopSetsItsFlag) {
  auto model = ready();
  std::vector<bool> running;
  QObject::connect(model.get(), &BatchJobModel::runningChanged,
                   [&](bool on) { running.push_back(on); });
  model->start();
  EXPECT_TRUE(model->isRunning());
  EXPECT_FALSE(model->summary());
  // The run is still held on its gate here, so this value can only have come through the progress
  // callback.
  ASSERT_TRUE(runEventsUntil([&] { return model->fraction() == 0.25; }));
  EXPECT_EQ(model->currentFile(), QStringLiteral("a.stl"));
  // Stop comes before the gate opens, because the held run reads its cancel flag right after the
  // wait.
  model->stop();
  runGate_.open();
  ASSERT_TRUE(runEventsUntil([&] { return !model->isRunning(); }));
  ASSERT_TRUE(model->summary());
  EXPECT_TRUE(model->summary()->cancelled);
  EXPECT_EQ(model->fraction(), 0.25);  // kept after the run
  EXPECT_EQ(running, (std::vector<bool>{true, false}));

  // A new Start has a new flag: this run is not stopped.
  model->start();
  // start() clears the old summary at once. The run gate is still open from the first run, so this
  // one passes through without waiting.
  EXPECT_FALSE(model->summary());
  ASSERT_TRUE(runEventsUntil([&] { return !model->isRunning(); }));
  EXPECT_FALSE(model->summary()->cancelled);
}

}  // namespace
}  // namespace quenlo::app
