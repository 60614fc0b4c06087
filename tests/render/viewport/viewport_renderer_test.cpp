#include "render/viewport/viewport_renderer.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/render/fake_viewport_backend.h"
#include "tests/render/render_fixtures.h"

namespace quenlo::render {
namespace {

using testing::drainEvents;
using testing::FakeViewportBackend;

class ViewportRendererTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensureApplication(); }

  static SceneModel model(std::shared_ptr<const mesh::Mesh> mesh, mesh::Vec3 offset = {}) {
    return SceneModel{std::move(mesh), RGBA{1, 0.5f, 0, 1}, offset, false};
  }
  static RenderContent content(std::vector<SceneModel> models) {
    RenderContent c;
    c.models = std::move(models);
    return c;
  }
  // The meshes of the models a frame would draw, in order.
  std::vector<const GPUMesh*> drawn() const {
    std::vector<const GPUMesh*> out;
    for (const DrawModel& m : renderer->drawModels()) out.push_back(m.gpu.get());
    return out;
  }

  std::shared_ptr<FakeViewportBackend> backend = std::make_shared<FakeViewportBackend>();
  std::unique_ptr<ViewportRenderer> renderer =
      std::make_unique<ViewportRenderer>(nullptr, backend);
  std::shared_ptr<const mesh::Mesh> cube = testing::boxMesh({0, 0, 0}, {10, 10, 10});
  std::shared_ptr<const mesh::Mesh> slab = testing::boxMesh({0, 0, 0}, {40, 20, 2});
};

TEST_F(ViewportRendererTest, StyleChangeWithSameModelsNeedsNoUpload) {
  renderer->setContent(content({model(cube)}));
  backend->succeed(0);
  drainEvents();
  ASSERT_EQ(renderer->displayed().size(), 1u);

  RenderContent restyled = content({model(cube)});
  restyled.style.viewMode = ViewMode::xray;
  restyled.density = 1;
  renderer->setContent(restyled);
  EXPECT_EQ(backend->uploads.size(), 1u);
  EXPECT_EQ(renderer->content().style.viewMode, ViewMode::xray);
  EXPECT_EQ(renderer->drawModels().size(), 1u);
}

TEST_F(ViewportRendererTest, SharedMeshIsUploadedOnceAndKeptWhileUsed) {
  renderer->setContent(content({model(cube), model(cube, {20, 0, 0})}));
  ASSERT_EQ(backend->uploads.size(), 1u);
  backend->succeed(0);
  drainEvents();
  const std::vector<DrawModel> both = renderer->drawModels();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].gpu, both[1].gpu);
  EXPECT_EQ(both[1].bounds, (mesh::Bounds{20, 0, 0, 30, 10, 10}));

  renderer->setContent(content({model(cube, {20, 0, 0})}));
  EXPECT_EQ(backend->uploads.size(), 1u);
  EXPECT_TRUE(renderer->isResident(cube.get()));
  EXPECT_EQ(*backend->released, 0);
}

TEST_F(ViewportRendererTest, PreviousSceneStaysUntilTheNewMeshIsResident) {
  int redraws = 0;
  renderer->onNeedsDisplay = [&] { ++redraws; };
  renderer->setContent(content({model(cube)}));
  backend->succeed(0);
  drainEvents();
  const std::vector<const GPUMesh*> old = drawn();
  ASSERT_EQ(old.size(), 1u);

  renderer->setContent(content({model(slab)}));
  ASSERT_EQ(backend->uploads.size(), 2u);
  EXPECT_EQ(drawn(), old);  // the cube is still on screen
  EXPECT_TRUE(renderer->isResident(cube.get()));

  backend->succeed(1);
  EXPECT_EQ(drawn(), old);  // the result comes back on a later turn
  drainEvents();
  ASSERT_EQ(renderer->displayed().size(), 1u);
  EXPECT_EQ(renderer->displayed()[0].mesh, slab);
  EXPECT_NE(drawn(), old);
  EXPECT_FALSE(renderer->isResident(cube.get()));
  EXPECT_EQ(*backend->released, 1);  // the cube's GPU copy went with it
  EXPECT_EQ(redraws, 2);
}

TEST_F(ViewportRendererTest, RemovingAMeshStillUploadingCancelsItAndDropsItsResult) {
  renderer->setContent(content({model(cube)}));
  ASSERT_FALSE(backend->uploads[0].isCancelled());
  renderer->setContent(content({}));
  EXPECT_TRUE(backend->uploads[0].isCancelled());
  EXPECT_FALSE(renderer->isUploading());

  backend->succeed(0);  // a late result
  drainEvents();
  EXPECT_FALSE(renderer->isResident(cube.get()));
  EXPECT_EQ(*backend->released, 1);
  EXPECT_TRUE(renderer->drawModels().empty());
}

TEST_F(ViewportRendererTest, EmptyMeshIsNeverUploadedNorHoldsBackTheSwitch) {
  const auto empty = testing::emptyMesh();
  renderer->setContent(content({model(empty)}));
  EXPECT_TRUE(backend->uploads.empty());
  EXPECT_EQ(renderer->displayed().size(), 1u);
  EXPECT_TRUE(renderer->drawModels().empty());

  renderer->setContent(content({model(empty), model(cube)}));
  ASSERT_EQ(backend->uploads.size(), 1u);
  EXPECT_EQ(backend->uploads[0].mesh, cube);
  backend->succeed(0);
  drainEvents();
  EXPECT_EQ(renderer->displayed().size(), 2u);
  EXPECT_EQ(renderer->drawModels().size(), 1u);
}

TEST_F(ViewportRendererTest, FailedUploadIsReportedAndLeftOutOfFrames) {
  int failures = 0;
  renderer->onFailure = [&] { ++failures; };
  renderer->setContent(content({model(cube), model(slab)}));
  backend->fail(0);
  backend->succeed(1);
  drainEvents();
  EXPECT_EQ(failures, 1);
  EXPECT_TRUE(renderer->hasFailed(cube.get()));
  EXPECT_EQ(renderer->displayed().size(), 2u);  // a failure does not hold back the switch
  ASSERT_EQ(renderer->drawModels().size(), 1u);
  EXPECT_EQ(renderer->drawModels()[0].bounds, slab->bounds);
}

TEST_F(ViewportRendererTest, RetriedUploadLeavesTheFailedSetWhenItStartsAndSucceeds) {
  renderer->setContent(content({model(cube)}));
  backend->fail(0);
  drainEvents();
  ASSERT_TRUE(renderer->hasFailed(cube.get()));

  renderer->setContent(content({model(cube), model(slab)}));
  ASSERT_EQ(backend->uploads.size(), 3u);  // the cube again, and the slab
  EXPECT_FALSE(renderer->hasFailed(cube.get()));
  backend->succeed(2);
  drainEvents();
  // Still waiting for the retried cube: the old scene stays.
  EXPECT_EQ(renderer->displayed().size(), 1u);
  backend->succeed(1);
  drainEvents();
  EXPECT_FALSE(renderer->hasFailed(cube.get()));
  EXPECT_EQ(renderer->drawModels().size(), 2u);
}

TEST_F(ViewportRendererTest, OldUploadOfAMeshAddedAgainDoesNotTakeItsPlace) {
  renderer->setContent(content({model(cube)}));
  renderer->setContent(content({}));   // cancels upload 0
  renderer->setContent(content({model(cube)}));  // upload 1 of the same mesh
  ASSERT_EQ(backend->uploads.size(), 2u);

  // The old task ends after the new one began, first with its cancellation,
  // then (in another ordering) with a result: neither touches the new entry.
  backend->endCancelled(0);
  drainEvents();
  EXPECT_TRUE(renderer->isUploading());
  backend->succeed(0);
  drainEvents();
  EXPECT_TRUE(renderer->isUploading());
  EXPECT_FALSE(renderer->isResident(cube.get()));

  backend->succeed(1);
  drainEvents();
  EXPECT_FALSE(renderer->isUploading());
  EXPECT_TRUE(renderer->isResident(cube.get()));
  EXPECT_EQ(renderer->drawModels().size(), 1u);
}

TEST_F(ViewportRendererTest, WaitersResumeWhenTheLastUploadEndsEvenIfItFailed) {
  int idle = 0;
  renderer->waitForUploads([&](bool alive) { idle += alive ? 1 : 100; });
  EXPECT_EQ(idle, 1);  // nothing uploads: at once

  renderer->setContent(content({model(cube), model(slab)}));
  int resumed = 0;
  for (int i = 0; i < 3; ++i) renderer->waitForUploads([&](bool alive) { resumed += alive; });
  backend->succeed(1);
  drainEvents();
  EXPECT_EQ(resumed, 0);
  backend->fail(0);
  drainEvents();
  EXPECT_EQ(resumed, 3);
}

TEST_F(ViewportRendererTest, CancellingTheOnlyUploadResumesWaiters) {
  renderer->setContent(content({model(cube)}));
  bool resumed = false;
  renderer->waitForUploads([&](bool alive) { resumed = alive; });
  renderer->setContent(content({model(slab)}));  // cancels the cube, starts the slab
  drainEvents();
  EXPECT_FALSE(resumed);
  renderer->setContent(content({}));  // cancels the slab: nothing uploads
  drainEvents();
  EXPECT_TRUE(resumed);
}

TEST_F(ViewportRendererTest, WaiterSeesAnUploadStartedBeforeItRuns) {
  renderer->setContent(content({model(cube)}));
  bool resumed = false;
  renderer->waitForUploads([&](bool) { resumed = true; });
  backend->succeed(0);
  QCoreApplication::processEvents();  // finishUpload runs, queues the waiter
  renderer->setContent(content({model(cube), model(slab)}));  // a new upload meanwhile
  drainEvents();
  EXPECT_FALSE(resumed);
  backend->succeed(1);
  drainEvents();
  EXPECT_TRUE(resumed);
}

TEST_F(ViewportRendererTest, DestroyingTheRendererCancelsUploadsAndResumesWaiters) {
  renderer->setContent(content({model(cube)}));
  std::optional<bool> result;
  renderer->waitForUploads([&](bool alive) { result = alive; });
  renderer.reset();
  EXPECT_TRUE(backend->uploads[0].isCancelled());
  drainEvents();
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(*result);

  backend->succeed(0);  // the result of a renderer that is gone is dropped
  drainEvents();
  EXPECT_EQ(*backend->released, 1);
}


// Meshes drawn through corner tables get them while the renderer holds them:
// one build per mesh for the whole process, shared by every renderer that
// holds the same mesh, freed once none does; until they come, and while
// not held, frames go without them.
TEST_F(ViewportRendererTest, CornerTablesAreSharedWhileHeldAndFreedWhenLetGo) {
  backend->drawnThroughCorners = true;
  ViewportRenderer other(nullptr, backend);
  renderer->setContent(content({model(cube)}));
  other.setContent(content({model(cube, {5, 0, 0})}));
  ASSERT_EQ(backend->uploads.size(), 2u);  // each renderer keeps its own GPU copy
  backend->succeed(0);
  backend->succeed(1);
  drainEvents();
  EXPECT_TRUE(backend->corners.empty()) << "nothing made before it is held";
  EXPECT_EQ(renderer->drawModels().at(0).corners, nullptr);

  renderer->holdCornerTables(true);
  other.holdCornerTables(true);
  ASSERT_EQ(backend->corners.size(), 1u) << "one build for both";
  EXPECT_TRUE(renderer->isWaitingForCornerTables());
  EXPECT_EQ(renderer->drawModels().at(0).corners, nullptr) << "the soup until they come";
  backend->buildCornersNow(0);
  drainEvents();
  EXPECT_FALSE(renderer->isWaitingForCornerTables());
  std::shared_ptr<const CornerTables> tables = renderer->drawModels().at(0).corners;
  ASSERT_TRUE(tables);
  EXPECT_EQ(tables->mesh, cube);
  EXPECT_TRUE(tables->fit(*renderer->drawModels().at(0).gpu));
  EXPECT_EQ(other.drawModels().at(0).corners, tables);
  const std::weak_ptr<const CornerTables> watch = tables;
  tables.reset();

  // Let go by one, then by the other; held again, they are made again.
  renderer->holdCornerTables(false);
  EXPECT_EQ(renderer->cornerTableCount(), 0u);
  EXPECT_EQ(renderer->drawModels().at(0).corners, nullptr);
  EXPECT_FALSE(watch.expired());
  renderer->holdCornerTables(true);
  EXPECT_EQ(renderer->drawModels().at(0).corners, watch.lock()) << "still held by the other: shared at once";
  EXPECT_EQ(backend->corners.size(), 1u);
  renderer->holdCornerTables(false);
  other.holdCornerTables(false);
  EXPECT_TRUE(watch.expired());
  renderer->holdCornerTables(true);
  ASSERT_EQ(backend->corners.size(), 2u);
  backend->buildCornersNow(1);
  drainEvents();
  EXPECT_TRUE(renderer->drawModels().at(0).corners);

  // A mesh no longer shown takes its tables with it; a new one gets its own
  // at the next hold.
  renderer->setContent(content({model(slab)}));
  backend->succeed(2);
  drainEvents();
  EXPECT_EQ(renderer->cornerTableCount(), 0u);
  EXPECT_EQ(backend->corners.size(), 2u);
  renderer->holdCornerTables(true);
  ASSERT_EQ(backend->corners.size(), 3u);
  EXPECT_EQ(backend->corners[2].mesh, slab);
}

// A build that nobody waits for any more is cancelled, and its late result
// is dropped; a mesh drawn without corner indices never asks for tables.
TEST_F(ViewportRendererTest, CornerTablesNobodyWaitsForAreCancelled) {
  backend->drawnThroughCorners = true;
  renderer->setContent(content({model(cube)}));
  backend->succeed(0);
  drainEvents();
  renderer->holdCornerTables(true);
  ASSERT_EQ(backend->corners.size(), 1u);
  renderer->holdCornerTables(false);
  EXPECT_TRUE(backend->corners[0].isCancelled());
  EXPECT_FALSE(renderer->isWaitingForCornerTables());
  renderer->holdCornerTables(true);
  ASSERT_EQ(backend->corners.size(), 2u) << "made again";
  const auto made = buildCornerTables(cube, cube->triangleCount);
  backend->corners[1].completion(made);
  backend->corners[0].completion(buildCornerTables(cube, cube->triangleCount));  // the old one, late
  drainEvents();
  EXPECT_EQ(renderer->drawModels().at(0).corners, made);

  backend->drawnThroughCorners = false;
  ViewportRenderer plain(nullptr, backend);
  plain.setContent(content({model(slab)}));
  backend->succeed(1);
  drainEvents();
  plain.holdCornerTables(true);
  EXPECT_EQ(backend->corners.size(), 2u);
  EXPECT_EQ(plain.drawModels().at(0).corners, nullptr);
}

}  // namespace
}  // namespace quenlo::render
