/*
 * Drives the viewer's model without a window or a renderer: loading, measuring, section cuts and
 * the scene records made from the settings. A typical test builds a ViewerModel from injected
 * services, starts work that goes to a WorkRunner, then pumps Qt events until the outcome reaches
 * the test thread. Loaders, slicers and picker builders run beside the test, so what they share
 * with it is atomic, locked or held at a gate. Measuring and cutting come after a finished load,
 * since both work on the loaded mesh and its placement offset.
 */
#include "app/viewer/viewer_model.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/base/load_error_text.h"
#include "app/base/work_runner.h"
#include "mesh/memory.h"
#include "mesh/mesh_load_error.h"
#include "tests/app/app_test_support.h"
#include "tests/app/viewer_test_support.h"
#include "tests/mesh/hostile_fixtures.h"

namespace quenlo::app {
namespace {

using mesh::LengthUnit;
namespace hf = mesh::hostilefixtures;
using testing::Gate;
using testing::loadedModelOf;
using testing::meshOf;
using testing::runEventsUntil;
using testing::square;

// Registered during static initialisation, so it is in place before the tests run. GoogleTest
// takes ownership and deletes it, which is why nothing here frees the pointer.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment(false));

// Owns what a model borrows: the settings and the runner. Tests keep their models in local
// variables or in a derived fixture's member, which are destroyed before these base members, so a
// model does not outlive its runner.
class ViewerModelTest : public ::testing::Test {
 protected:
  // A model whose load gives `loaded` (or throws `error`), counting loads.
  std::unique_ptr<ViewerModel> make(std::shared_ptr<const mesh::LoadedModel> loaded,
                                    ViewerServices services = {}) {
    // The counting loader goes in only when the test brought none. With a loader of the test's
    // own, `loaded` is ignored and loads_ stays 0.
    if (!services.loader) {
      services.loader = [this, loaded](const std::filesystem::path&, const mesh::LoadOptions&,
                                       const std::function<void(double)>&,
                                       const std::function<bool()>&) {
        ++loads_;
        return loaded;
      };
    }
    // These two are set whatever the caller passed. The runner must be the fixture's, so that a
    // test can watch its busyCount(), and the null renderer keeps drawing out of these tests.
    services.runner = &runner_;
    services.rendererFactory = [] { return nullptr; };
    return std::make_unique<ViewerModel>("/models/bracket.final.stl", fixture_.settings(),
                                         std::move(services));
  }

  // Waits for either outcome, ready or failed, so failure tests can use it too. The ASSERT returns
  // from this helper alone: after a timeout the calling test goes on, and its own checks have to
  // notice.
  void loadAndWait(ViewerModel& model) {
    model.load();
    ASSERT_TRUE(runEventsUntil([&] { return model.content().kind != ViewerContent::Kind::loading; }));
  }

  // A viewport of 800 × 600 points, so clicks become rays.
  static void giveViewportSize(ViewerModel& model) {
    model.controller()->setGeometry(render::ViewportGeometry{800, 600, 0, 0, 0, 0});
  }

  testing::SettingsFixture fixture_;
  WorkRunner runner_{2};
  std::atomic<int> loads_{0};
};

// A ground plane much larger than the view: clicks low in the view hit it,
// clicks high in the sky miss.
std::shared_ptr<const mesh::LoadedModel> groundPlane(std::optional<LengthUnit> unit = std::nullopt) {
  // The third argument is half the side, so the plane spans -300 to 300 in x and y at z = 0.
  // Without `unit` the model states none.
  return loadedModelOf(meshOf(square(0, 0, 300, 0)), unit);
}

TEST_F(ViewerModelTest, TwoLoadCallsLoadOnceAndTryAgainLoadsAgain) {
  auto model = make(groundPlane());
  EXPECT_EQ(model->content(), ViewerContent::loading(0));
  model->load();
  model->load();
  ASSERT_TRUE(runEventsUntil([&] { return model->isReady(); }));
  EXPECT_EQ(loads_, 1);
  model->load();  // a finished load stays
  QCoreApplication::processEvents();
  EXPECT_EQ(loads_, 1);
  model->retryLoad();
  // retryLoad() drops the ready content within the call, so the wait below cannot succeed on the
  // first load's result.
  EXPECT_EQ(model->content(), ViewerContent::loading(0));
  ASSERT_TRUE(runEventsUntil([&] { return loads_ == 2 && model->isReady(); }));
}

// Placement centres the bounds on the origin in x and y and brings their lowest point to z = 0.
// The square is centred on (10, 20) at height 5, which gives the offset (-10, -20, -5). A file
// without a unit is read as millimetres.
TEST_F(ViewerModelTest, LoadedModelIsPlacedOnTheBedWithItsUnit) {
  struct Case {
    std::optional<LengthUnit> stated;
    LengthUnit expected;
  };
  for (const Case& c : {Case{std::nullopt, LengthUnit::millimeter}, Case{LengthUnit::inch, LengthUnit::inch}}) {
    auto model = make(loadedModelOf(meshOf(square(10, 20, 1, 5)), c.stated));
    loadAndWait(*model);
    ASSERT_TRUE(model->isReady());
    EXPECT_EQ(model->fileUnit(), c.expected);
    EXPECT_EQ(model->offset(), (mesh::Vec3{-10, -20, -5}));
    ASSERT_EQ(model->sceneModels().size(), 1u);
    EXPECT_EQ(model->sceneModels()[0].offset, model->offset());
  }
}

TEST_F(ViewerModelTest, FailedLoadShowsTheLoadErrorTextsAndTryAgainRecovers) {
  std::atomic<bool> repaired{false};
  ViewerServices services;
  services.loader = [&repaired](const std::filesystem::path&, const mesh::LoadOptions&,
                                const std::function<void(double)>&,
                                const std::function<bool()>&) -> std::shared_ptr<const mesh::LoadedModel> {
    // The exception leaves the loader on a runner thread and reaches the test as failed content.
    if (!repaired) throw mesh::MeshLoadError::corrupt("binary STL: bad count");
    return groundPlane();
  };
  auto model = make(nullptr, services);
  loadAndWait(*model);
  // The expected texts come from the same error, so this checks that the model passes them on, not
  // how they are worded. U+2068 and U+2069 isolate the file name, which keeps a right-to-left name
  // from reordering the sentence around it.
  const LoadErrorText text =
      loadErrorText(mesh::MeshLoadError::corrupt("binary STL: bad count"),
                    QStringLiteral("\u2068bracket.final.stl\u2069"));
  EXPECT_EQ(model->content(), ViewerContent::failed(text.title, text.message));
  EXPECT_EQ(model->loaded(), nullptr);

  repaired = true;
  model->retryLoad();
  ASSERT_TRUE(runEventsUntil([&] { return model->isReady(); }));
  EXPECT_NE(model->loaded(), nullptr);
}

// Cancelling is cooperative: the loader stops because it polls isCancelled(). It then even returns
// a good model, which has to be dropped because the work was cancelled first.
TEST_F(ViewerModelTest, ClosingDuringALoadStopsTheLoaderAndShowsNothing) {
  std::atomic<bool> stopped{false};
  ViewerServices services;
  services.loader = [&stopped](const std::filesystem::path&, const mesh::LoadOptions&,
                               const std::function<void(double)>& progress,
                               const std::function<bool()>& isCancelled)
      -> std::shared_ptr<const mesh::LoadedModel> {
    progress(0.25);
    while (!isCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stopped = true;
    // Whatever the loader gives now changes nothing.
    return groundPlane();
  };
  auto model = make(nullptr, services);
  model->load();
  // The poll shows the loader's progress.
  ASSERT_TRUE(runEventsUntil([&] { return model->content() == ViewerContent::loading(0.25); }));
  model->cancelWork();
  // The flag is set just before the loader returns, so the runner must be idle as well before the
  // load counts as over.
  ASSERT_TRUE(runEventsUntil([&] { return stopped.load() && runner_.busyCount() == 0; }));
  // Twenty passes of at most 5 ms each let a late result arrive. Without them the checks below
  // could pass merely because it was still queued.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(model->content().kind, ViewerContent::Kind::loading);
  EXPECT_EQ(model->loaded(), nullptr);
}

// A binary STL whose header and size announce 60 million triangles: a
// sparse file of that size holds no data, so it is damaged, not too large
// for this computer; the same count from a file that holds its bytes stays
// too large.
TEST_F(ViewerModelTest, AnAnnouncedSizeWithNoDataBehindItIsDamageNotTooLarge) {
  testing::TemporaryFolder folder;
  // Above the limit of 50 million source triangles, so the count alone would make the file too
  // large. The file size computed from it does not fit a signed 32-bit integer.
  const int64_t count = 60'000'000;
  const QString sparse = folder.file(QStringLiteral("huge.stl"));
  {
    QFile out(sparse);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    QByteArray head(80, ' ');
    const auto n = static_cast<quint32>(count);
    head.append(reinterpret_cast<const char*>(&n), 4);
    out.write(head);
    // Extends the file without writing data. A binary STL has an 80-byte header, a 4-byte count
    // and 50 bytes for each triangle, so 84 + 50 × 60,000,000 = 3,000,000,084 bytes is exactly the
    // length the count calls for.
    ASSERT_TRUE(out.resize(84 + 50 * count));
  }
  const QString solid = folder.file(QStringLiteral("solid.stl"));
  {
    QFile out(solid);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // 2 << 20 is 2 MiB of bytes really written. They are no valid STL, which does not matter, as
    // this case's loader throws without reading them.
    out.write(QByteArray(2 << 20, 'x'));
  }
  struct Case {
    QString path;
    ViewerServices services;
    QString title;
  };
  ViewerServices claimsTooMany;
  claimsTooMany.loader = [count](const std::filesystem::path&, const mesh::LoadOptions& o,
                                 const std::function<void(double)>&,
                                 const std::function<bool()>&) -> std::shared_ptr<const mesh::LoadedModel> {
    throw mesh::MeshLoadError::tooLarge(count, o.maxSourceTriangles);
  };
  Case cases[] = {
      {sparse, {}, QStringLiteral("\u201C\u2068huge.stl\u2069\u201D is damaged")},
      {solid, claimsTooMany, QStringLiteral("Model too large")},
  };
  // A non-const reference, because each case's services are moved into its model.
  for (Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    c.services.runner = &runner_;
    c.services.rendererFactory = [] { return nullptr; };
    ViewerModel model(QFile::encodeName(c.path).toStdString(), fixture_.settings(), std::move(c.services));
    loadAndWait(model);
    EXPECT_EQ(model.content().kind, ViewerContent::Kind::failed);
    EXPECT_EQ(model.content().title, c.title);
  }
}

TEST_F(ViewerModelTest, LoadUsesTheViewerLimits) {
  const mesh::LoadOptions o = ViewerModel::loadOptions();
  EXPECT_EQ(o.maxDisplayTriangles, 2'000'000);
  EXPECT_EQ(o.closedCheckMaxTriangles, 2'000'000);
  EXPECT_EQ(o.maxSourceTriangles, 50'000'000);
  EXPECT_TRUE(o.readColors);
  EXPECT_EQ(o.maxArchiveEntries, 10'000);
  EXPECT_EQ(o.maxUncompressedBytes, 2'147'483'648);
  EXPECT_EQ(o.maxCompressionRatio, 100);
}

// Files crafted to hold far more in memory than their size, opened in four
// viewers at once with the real loader: their loads share the process's
// load budget (lowered here, as a small machine's would be), so together
// they never hold more than it, and each viewer ends with the too-large
// panel; an ordinary model opened beside them loads.
TEST_F(ViewerModelTest, CraftedFilesOpenedTogetherEachEndTooLargeWithinTheBudget) {
  // 8 MiB is 8,388,608 bytes, less than the 12,000,000 that one crafted file's vertices need
  // (1,000,000 × 3 floats × 4 bytes). Each crafted load is therefore too large even with the
  // budget to itself.
  const int64_t capacity = 8 * 1'048'576;
  // The budget belongs to the whole process, so the old value is put back once the loads are over.
  const int64_t saved = mesh::loadMemoryCapacity();
  mesh::setLoadMemoryCapacity(capacity);
  mesh::resetLoadMemoryPeak();
  testing::TemporaryFolder folder;
  // A package of 1M vertices (12 MB in memory) that no triangle uses.
  const std::string crafted = [] {
    const hf::Fixture f = hf::package(std::string(hf::kModelHead) + "<object id=\"2\"><mesh><vertices>" +
                                      hf::repeated("<vertex x=\"0\" y=\"0\" z=\"0\"/>", 1'000'000) +
                                      "</vertices></mesh></object>" + hf::kTetraObject +
                                      "</resources><build><item objectid=\"9\"/></build></model>");
    return std::string(f.bytes.begin(), f.bytes.end());
  }();
  // One slot for each of the five models, so their loads can overlap. Declared before `models`, so
  // it is destroyed after them.
  WorkRunner wide(5);
  std::vector<std::unique_ptr<ViewerModel>> models;
  for (int i = 0; i < 5; ++i) {
    const bool ordinary = i == 4;
    const QString path = folder.file(ordinary ? QStringLiteral("cube.obj") : QStringLiteral("crafted%1.3mf").arg(i));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    if (ordinary)
      out.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n");
    else
      out.write(crafted.data(), qint64(crafted.size()));
    out.close();
    ViewerServices services;
    services.runner = &wide;
    services.rendererFactory = [] { return nullptr; };
    models.push_back(std::make_unique<ViewerModel>(QFile::encodeName(path).toStdString(), fixture_.settings(),
                                                   std::move(services)));
  }
  // Every load is started before any is waited for; otherwise they would run in turn and not
  // compete for the budget.
  for (auto& model : models) model->load();
  ASSERT_TRUE(runEventsUntil([&] {
    return std::all_of(models.begin(), models.end(),
                       [](const auto& m) { return m->content().kind != ViewerContent::Kind::loading; });
  }));
  mesh::setLoadMemoryCapacity(saved);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(models[size_t(i)]->content().kind, ViewerContent::Kind::failed);
    EXPECT_EQ(models[size_t(i)]->content().title, QStringLiteral("Model too large"));
  }
  EXPECT_TRUE(models[4]->isReady());
  EXPECT_LE(mesh::loadMemoryPeak(), capacity);
  // The budget covers loading, not keeping: it is back to 0 although models[4] still holds its
  // mesh.
  EXPECT_EQ(mesh::loadMemoryUsed(), 0);
}

// --- measuring ---------------------------------------------------------------------

class MeasureTest : public ViewerModelTest {
 protected:
  // The order matters: the picker is built from a loaded mesh, and a tap needs a viewport size to
  // become a ray. setTool() starts the build in the background, so taps wait until picker() is
  // set. The file is in inches so that scene units and millimetres cannot be mixed up unnoticed.
  void SetUp() override {
    model_ = make(groundPlane(LengthUnit::inch));
    loadAndWait(*model_);
    giveViewportSize(*model_);
    model_->setTool(ViewerTool::measure);
    EXPECT_TRUE(model_->isPreparingPicker());
    ASSERT_TRUE(runEventsUntil([&] { return model_->picker() != nullptr; }));
    EXPECT_FALSE(model_->isPreparingPicker());
  }
  std::unique_ptr<ViewerModel> model_;
  // View points with y growing downwards: the hits lie low in the 600-point height, on the plane,
  // and `sky` is 5 points from the top.
  const QPointF hitA{300, 500}, hitB{500, 520}, hitC{400, 580}, sky{400, 5};
};

TEST_F(MeasureTest, ThirdHitStartsANewMeasurement) {
  model_->handleTap(hitA);
  ASSERT_EQ(model_->measurePoints().size(), 1u);
  EXPECT_FALSE(model_->measurement());
  model_->handleTap(hitB);
  ASSERT_EQ(model_->measurePoints().size(), 2u);
  const std::optional<Measurement> m = model_->measurement();
  ASSERT_TRUE(m);
  // Scene units are inches here: every part is 25.4 times the scene delta.
  const mesh::Vec3 d = model_->measurePoints()[1] - model_->measurePoints()[0];
  EXPECT_FLOAT_EQ(m->delta.x, std::fabs(d.x) * 25.4f);
  EXPECT_FLOAT_EQ(m->delta.y, std::fabs(d.y) * 25.4f);
  EXPECT_FLOAT_EQ(m->delta.z, 0.0f);
  // Both points lie on the flat plane, so z adds nothing and the distance is the hypotenuse of x
  // and y.
  EXPECT_NEAR(m->distance, std::hypot(m->delta.x, m->delta.y), 1e-3);
  ASSERT_TRUE(model_->measureOverlay());
  EXPECT_EQ(model_->measureOverlay()->points.size(), 2u);

  model_->handleTap(hitC);
  ASSERT_EQ(model_->measurePoints().size(), 1u);
  EXPECT_FALSE(model_->measurement());
}

TEST_F(MeasureTest, AMissKeepsThePointsAndTheDistance) {
  model_->handleTap(hitA);
  model_->handleTap(hitB);
  const std::optional<Measurement> before = model_->measurement();
  model_->handleTap(sky);
  EXPECT_TRUE(model_->measureMissed());
  EXPECT_EQ(model_->measurePoints().size(), 2u);
  ASSERT_TRUE(model_->measurement());
  EXPECT_EQ(model_->measurement()->distance, before->distance);
  model_->handleTap(hitC);
  EXPECT_FALSE(model_->measureMissed());
}

// A NaN coordinate gives no ray at all, which is not the same as a ray that misses: neither a
// point nor the missed flag may follow.
TEST_F(MeasureTest, ClicksOutsideTheMeasureToolAndUnprojectableClicksDoNothing) {
  model_->handleTap(QPointF(std::nan(""), 10));
  EXPECT_TRUE(model_->measurePoints().empty());
  EXPECT_FALSE(model_->measureMissed());
  model_->setTool(ViewerTool::none);
  model_->handleTap(hitA);
  EXPECT_TRUE(model_->measurePoints().empty());
}

TEST_F(MeasureTest, SwitchingToSectionClearsPointsKeepsThePickerAndCuts) {
  model_->handleTap(hitA);
  model_->handleTap(sky);
  const auto picker = model_->picker();
  model_->setTool(ViewerTool::section);
  EXPECT_TRUE(model_->measurePoints().empty());
  EXPECT_FALSE(model_->measureMissed());
  // The same picker, not a new one: it is built from the mesh and the offset, and changing the
  // tool alters neither.
  EXPECT_EQ(model_->picker(), picker);
  EXPECT_TRUE(model_->isSliceRunning());
  ASSERT_TRUE(runEventsUntil([&] { return model_->sectionResult().has_value(); }));
}

// Running out of memory must end in a state the viewer can show. It is not final: leaving the
// measure tool and coming back builds again.
TEST_F(ViewerModelTest, APickerThatCannotBeBuiltIsReportedAndTriedAgain) {
  std::atomic<int> builds{0};
  ViewerServices services;
  services.buildPicker = [&builds](std::shared_ptr<const mesh::Mesh>, mesh::Vec3,
                                   const std::function<bool()>&) -> std::shared_ptr<const mesh::MeshPicker> {
    ++builds;
    throw std::bad_alloc();
  };
  auto model = make(groundPlane(), services);
  loadAndWait(*model);
  model->setTool(ViewerTool::measure);
  ASSERT_TRUE(runEventsUntil([&] { return model->pickerFailed(); }));
  EXPECT_FALSE(model->isPreparingPicker());
  model->setTool(ViewerTool::none);
  model->setTool(ViewerTool::measure);
  ASSERT_TRUE(runEventsUntil([&] { return builds == 2 && !model->isPreparingPicker(); }));
}

// --- sections ----------------------------------------------------------------------

class SectionTest : public ViewerModelTest {
 protected:
  // A slicer that waits at the gate and records the positions it cut at.
  ViewerServices gatedSlicer() {
    ViewerServices services;
    // Runs on a runner thread. The position is noted before the wait, so positions() also shows a
    // cut that is still held. The lock is released first; held across the wait, it would block the
    // test thread inside positions().
    services.slice = [this](const mesh::Mesh&, mesh::ModelAxis axis, float position, mesh::Vec3) {
      {
        std::lock_guard lock(mutex_);
        positions_.push_back(position);
      }
      gate_.wait();
      mesh::SectionResult result = mesh::SectionResult::empty(axis);
      // The width carries the position, so a test can tell which cut a result came from.
      result.width = position;
      return result;
    };
    return services;
  }
  std::vector<float> positions() {
    std::lock_guard lock(mutex_);
    return positions_;
  }

  Gate gate_;
  std::mutex mutex_;
  std::vector<float> positions_;
};

// A box from z = 0 to z = 10 (after placement): the plane sits at 10 × fraction.
std::shared_ptr<const mesh::LoadedModel> tallBox() {
  // Only the bottom and top squares are built, without walls. That is enough here: the bounds run
  // from -1 to 1 in x and y and from 0 to 10 in z, and the gated slicer ignores the mesh.
  std::vector<float> p = square(0, 0, 1, 0);
  const std::vector<float> top = square(0, 0, 1, 10);
  p.insert(p.end(), top.begin(), top.end());
  return loadedModelOf(meshOf(std::move(p)));
}

// One cut runs at a time. Moves made meanwhile become a single pending request with the newest
// value, so a fast drag does not queue a cut for each step.
TEST_F(SectionTest, MovingTheSliderWhileCuttingRunsExactlyOneMoreCutWithTheLastValue) {
  auto model = make(tallBox(), gatedSlicer());
  loadAndWait(*model);
  model->setTool(ViewerTool::section);
  ASSERT_TRUE(runEventsUntil([&] { return gate_.arrived() == 1; }));
  for (double fraction : {0.2, 0.3, 0.4}) model->setSectionFraction(fraction);
  EXPECT_TRUE(model->isSlicePending());
  gate_.open();
  ASSERT_TRUE(runEventsUntil([&] { return model->sectionResult().has_value(); }));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  // The first cut is at the starting fraction, 10 × 0.5 = 5. The values 0.2 and 0.3 were
  // overwritten by 0.4 before the gate opened, which gives 4.
  ASSERT_EQ(positions(), (std::vector<float>{5.0f, 4.0f}));
  EXPECT_EQ(model->sectionResult()->width, 4.0f);
  EXPECT_FALSE(model->isSliceRunning());
}

// The cut already at the gate runs to its end, but its result arrives after the tool was left and
// is dropped. The move to 0.9 was still pending and goes with the tool.
TEST_F(SectionTest, LeavingTheToolWhileCuttingDropsTheResultAndRunsNoMore) {
  auto model = make(tallBox(), gatedSlicer());
  loadAndWait(*model);
  model->setTool(ViewerTool::section);
  ASSERT_TRUE(runEventsUntil([&] { return gate_.arrived() == 1; }));
  model->setSectionFraction(0.9);
  model->setTool(ViewerTool::none);
  EXPECT_FALSE(model->isSlicePending());
  gate_.open();
  ASSERT_TRUE(runEventsUntil([&] { return !model->isSliceRunning(); }));
  EXPECT_EQ(positions().size(), 1u);
  EXPECT_FALSE(model->sectionResult());
}

TEST_F(SectionTest, WhatAsksForACut) {
  gate_.open();
  auto model = make(tallBox(), gatedSlicer());
  loadAndWait(*model);
  model->setSectionFraction(0.25);  // no tool: nothing
  model->setTool(ViewerTool::section);
  ASSERT_TRUE(runEventsUntil([&] { return model->sectionResult().has_value(); }));
  // The fraction set before the tool was chosen is kept, so the first cut is at 10 × 0.25, not at
  // the middle.
  EXPECT_EQ(positions(), (std::vector<float>{2.5f}));
  EXPECT_EQ(model->sectionDisplayPosition(), 2.5);
  model->setSectionFlipped(true);  // drawing only
  model->setSectionFraction(0.25);  // unchanged
  model->setSectionAxis(mesh::ModelAxis::x);
  ASSERT_TRUE(runEventsUntil([&] { return positions().size() == 2 && !model->isSliceRunning(); }));
  model->setFileUnit(LengthUnit::centimeter);
  ASSERT_TRUE(runEventsUntil([&] { return positions().size() == 3 && !model->isSliceRunning(); }));
  EXPECT_EQ(model->sectionDisplayPosition(), 0.5 * 10);  // x from -1 to 1 at 0.25, in cm
  const std::optional<render::SectionPlane> plane = model->sectionPlane();
  ASSERT_TRUE(plane);
  EXPECT_EQ(plane->axis, mesh::ModelAxis::x);
  // -1 + 0.25 × 2 in scene units, which the change to centimetres leaves alone. The display
  // position counts from the low side instead: 0.5 cm, or 5 mm.
  EXPECT_EQ(plane->position, -0.5f);
  EXPECT_TRUE(plane->flipped);
  EXPECT_TRUE(plane->showPlane);
  EXPECT_EQ(plane->capColor, render::RGBA::fromArgb(0xFFE8505B, true));
}

TEST_F(SectionTest, AModelWithEmptyBoundsHasNoPlaneAndStartsNoCut) {
  auto model = make(loadedModelOf(mesh::Mesh::make({}, 0, mesh::Bounds::empty)), gatedSlicer());
  loadAndWait(*model);
  model->setTool(ViewerTool::section);
  model->setSectionFraction(0.7);
  // Nothing should happen here, so there is no state to wait for; the passes give an unwanted cut
  // time to appear.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_FALSE(model->sectionPosition());
  EXPECT_FALSE(model->sectionDisplayPosition());
  EXPECT_FALSE(model->sectionPlane());
  EXPECT_TRUE(positions().empty());
}

// --- scene records -----------------------------------------------------------------

TEST_F(ViewerModelTest, GridSpacingFollowsFileAndDisplayUnits) {
  struct Case {
    LengthUnit file;
    core::DisplayUnit display;
    float spacing;
  };
  auto model = make(groundPlane());
  // The spacing is 10 mm or 1 inch, by display unit, expressed in file units. A foot is 304.8 mm,
  // so its inch grid is 25.4 / 304.8, about 0.083, and a micron file needs 10 / 0.001 = 10,000.
  // Millimetres for both are expected as 0, not 10.
  for (const Case& c : {Case{LengthUnit::millimeter, core::DisplayUnit::millimeter, 0.0f},
                        Case{LengthUnit::inch, core::DisplayUnit::inch, 1.0f},
                        Case{LengthUnit::millimeter, core::DisplayUnit::inch, 25.4f},
                        Case{LengthUnit::centimeter, core::DisplayUnit::millimeter, 1.0f},
                        Case{LengthUnit::micron, core::DisplayUnit::millimeter, 10.0f / 0.001f},
                        Case{LengthUnit::foot, core::DisplayUnit::inch, 25.4f / 304.8f},
                        Case{LengthUnit::inch, core::DisplayUnit::millimeter, 10.0f / 25.4f}}) {
    model->setFileUnit(c.file);
    fixture_.settings().setDisplayUnit(c.display);
    EXPECT_FLOAT_EQ(model->sceneStyle().gridSpacing, c.spacing)
        << mesh::rawValue(c.file) << " " << core::rawValue(c.display);
  }
}

TEST_F(ViewerModelTest, StyleFollowsTheSettings) {
  auto model = make(groundPlane());
  AppSettings& s = fixture_.settings();
  s.setBackground(BackgroundChoice::light);
  s.setShowGrid(false);
  s.setShowAxes(false);
  model->setViewMode(render::ViewMode::xray);
  render::SceneStyle style = model->sceneStyle();
  EXPECT_EQ(style.gridMinor, (render::RGBA{0, 0, 0, 0.10f}));
  EXPECT_EQ(style.gridMajor, (render::RGBA{0, 0, 0, 0.24f}));
  EXPECT_EQ(style.background, render::RGBA::fromArgb(0xFFE9E8E4, true));
  EXPECT_FALSE(style.showGrid);
  EXPECT_FALSE(style.showAxes);
  EXPECT_EQ(style.viewMode, render::ViewMode::xray);

  // The dark lines of the light background must not stay behind: both grid colours return to the
  // defaults of SceneStyle.
  s.setBackground(BackgroundChoice::slate);
  style = model->sceneStyle();
  EXPECT_EQ(style.gridMinor, render::SceneStyle().gridMinor);
  EXPECT_EQ(style.gridMajor, render::SceneStyle().gridMajor);
  EXPECT_EQ(style.background, render::RGBA::fromArgb(0xFF1E2A3C, true));
}

TEST_F(ViewerModelTest, SceneModelTakesColourAndFileColoursFromTheSettings) {
  auto model = make(groundPlane());
  EXPECT_TRUE(model->sceneModels().empty());
  EXPECT_FALSE(model->printReport());
  loadAndWait(*model);
  int changes = 0;
  // Connected after the load, so it counts just the setting changes. No events are pumped before
  // the count is read, so changed() has to be emitted within each setter.
  QObject::connect(model.get(), &ViewerModel::changed, [&changes] { ++changes; });
  fixture_.settings().setModelColor(ModelColorChoice::blue);
  fixture_.settings().setUseFileColors(false);
  EXPECT_EQ(changes, 2);
  const render::SceneModel scene = model->sceneModels().at(0);
  EXPECT_EQ(scene.color, render::RGBA::fromArgb(0xFF4C8DF6, true));
  EXPECT_FALSE(scene.useFileColors);
  EXPECT_EQ(scene.mesh, model->loaded()->mesh);
  ASSERT_TRUE(model->printReport());
  EXPECT_EQ(model->printReport()->fileName, QStringLiteral("bracket.final.stl"));
}

TEST_F(ViewerModelTest, SuggestedImageNameDropsOnlyTheLastExtension) {
  auto model = make(groundPlane());
  EXPECT_EQ(model->suggestedImageName(), QStringLiteral("bracket.final.png"));
}

}  // namespace
}  // namespace quenlo::app
