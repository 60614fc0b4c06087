/*
 * Checks how a mesh is cut into chunks and handed to an uploader. The plan comes first: a triangle
 * limit taken from a texel count, then the ranges cut at that limit. Whole builds follow, run
 * against a fake uploader that copies what it is given and counts the storages still alive, which
 * shows whether an abandoned build lets go of its chunks. Expected byte counts are per triangle:
 * 36 for nine float coordinates, 4 more with file colours, or 12 more with uploaded corner
 * indices.
 */
#include "render/frame/gpu_mesh.h"

#include <gtest/gtest.h>

#include "tests/render/render_fixtures.h"

namespace quenlo::render {
namespace {

using testing::Triangle;

TEST(ChunkPlan, LimitOfTheDevice) {
  struct Case {
    int64_t texels, want;
  };
  // Zero and negative counts fall back to 1048576. Smaller positive counts pass through, as 65536
  // does, and larger ones are capped, so 1048577 gives 1048576.
  const Case cases[] = {{0, 1048576},       {-1, 1048576},      {65536, 65536},
                        {1048576, 1048576}, {1048577, 1048576}, {int64_t{1} << 27, 1048576}};
  for (const Case& c : cases) EXPECT_EQ(chunkTriangleLimit(c.texels), c.want) << c.texels;
}

TEST(ChunkPlan, SplitsAtTheLimitAndOneMore) {
  struct Case {
    int64_t triangles, limit;
    std::vector<ChunkRange> want;
  };
  // A range is {first triangle, number of triangles}. The last one takes the remainder: 5
  // triangles at limit 2 give {0, 2}, {2, 2}, {4, 1}. An exact multiple adds no empty range at the
  // end, and no triangles give no ranges.
  const Case cases[] = {
      {0, 1048576, {}},
      {1, 1048576, {{0, 1}}},
      {1048576, 1048576, {{0, 1048576}}},
      {1048577, 1048576, {{0, 1048576}, {1048576, 1}}},
      {3 * 65536, 65536, {{0, 65536}, {65536, 65536}, {131072, 65536}}},
      {5, 2, {{0, 2}, {2, 2}, {4, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(planChunks(c.triangles, c.limit), c.want) << c.triangles;
}

// Records what each chunk was given; refuses the chunk numbered `refuseAt`.
struct FakeUploader : GPUChunkUploader {
  // Adds one to the uploader's count while it lives. It points into the uploader, so the uploader
  // must outlive the built mesh; the tests declare it first for that reason.
  struct Storage : GPUChunkStorage {
    explicit Storage(int* live) : live(live) { ++*live; }
    ~Storage() override { --*live; }
    int* live;
  };

  std::unique_ptr<GPUChunkStorage> upload(std::span<const float> positions,
                                          std::span<const uint32_t> colors,
                                          std::span<const uint32_t> corners) override {
    // Spans only view the caller's data, so the contents are copied for the checks made after the
    // build returns.
    calls.push_back({std::vector<float>(positions.begin(), positions.end()),
                     std::vector<uint32_t>(colors.begin(), colors.end()),
                     std::vector<uint32_t>(corners.begin(), corners.end())});
    // The call is recorded before this test, so size minus one is the current chunk's number and a
    // refused chunk still shows up in `calls`. The default of -1 matches no chunk.
    if (static_cast<int>(calls.size()) - 1 == refuseAt) return nullptr;
    return std::make_unique<Storage>(&live);
  }

  struct Call {
    std::vector<float> positions;
    std::vector<uint32_t> colors;
    std::vector<uint32_t> corners;
  };
  std::vector<Call> calls;
  int refuseAt = -1;
  int live = 0;
};

// Triangle i lies in the plane x = i, so the first coordinate of a chunk tells which triangle it
// starts with.
std::shared_ptr<const mesh::Mesh> numberedMesh(int triangles,
                                               std::optional<std::vector<uint32_t>> colors) {
  std::vector<Triangle> list;
  for (int i = 0; i < triangles; ++i) {
    const float x = static_cast<float>(i);
    list.push_back({mesh::Vec3{x, 0, 0}, mesh::Vec3{x, 1, 0}, mesh::Vec3{x, 0, 1}});
  }
  return testing::makeMesh(list, std::move(colors));
}

TEST(BuildGPUMesh, CopiesEachChunkInOrder) {
  // At limit 2 the five colours split as {0, 0}, {0xFF00FF00, 0} and {7}. A single colour other
  // than 0 is enough for every chunk to get its colours, zeros included.
  const auto mesh = numberedMesh(5, std::vector<uint32_t>{0, 0, 0xFF00FF00, 0, 7});
  FakeUploader uploader;
  const auto gpu = buildGPUMesh(*mesh, 2, uploader);
  ASSERT_TRUE(gpu);
  ASSERT_EQ(gpu->chunks.size(), 3u);
  EXPECT_EQ(gpu->chunks[0].triangles, 2);
  EXPECT_EQ(gpu->chunks[2].triangles, 1);
  EXPECT_EQ(gpu->triangleCount, 5);
  EXPECT_TRUE(gpu->hasColors);
  EXPECT_EQ(gpu->byteCount, 5 * 40);
  ASSERT_EQ(uploader.calls.size(), 3u);
  // Two triangles of three corners with three coordinates each: 2 * 9 = 18.
  EXPECT_EQ(uploader.calls[1].positions.size(), 18u);
  EXPECT_EQ(uploader.calls[1].positions[0], 2);  // triangle 2 starts the second chunk
  EXPECT_EQ(uploader.calls[1].colors, (std::vector<uint32_t>{0xFF00FF00, 0}));
  EXPECT_EQ(uploader.calls[2].colors, (std::vector<uint32_t>{7}));
  EXPECT_EQ(uploader.live, 3);
}

TEST(BuildGPUMesh, ColoursOnlyWhenTheMeshHasFileColours) {
  // Every colour 0: no colour buffers at all.
  const auto mesh = numberedMesh(3, std::vector<uint32_t>{0, 0, 0});
  FakeUploader uploader;
  const auto gpu = buildGPUMesh(*mesh, 1048576, uploader);
  ASSERT_TRUE(gpu);
  EXPECT_FALSE(gpu->hasColors);
  EXPECT_EQ(gpu->byteCount, 3 * 36);
  ASSERT_EQ(uploader.calls.size(), 1u);
  EXPECT_TRUE(uploader.calls[0].colors.empty());
}

TEST(BuildGPUMesh, CornerIndicesPerChunkOnlyWithoutFileColours) {
  // Two triangles sharing an edge, then a third that repeats one of their
  // corners; with a limit of 2 the third starts a chunk of its own, whose
  // indices count from its own first corner.
  using mesh::Vec3;
  const std::vector<Triangle> list{{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}},
                                   {Vec3{1, 0, 0}, Vec3{1, 1, 0}, Vec3{0, 1, 0}},
                                   {Vec3{1, 1, 0}, Vec3{2, 1, 0}, Vec3{1, 1, 0}}};
  struct Case {
    const char* name;
    std::optional<std::vector<uint32_t>> colors;
    // What the caller requests and what the built mesh reports. They differ only in the rows with
    // file colours, where either request ends as `none`.
    CornerIndices asked, want;
    int64_t bytes;
  };
  const Case cases[] = {
      {"uploaded, no colours", std::nullopt, CornerIndices::uploaded, CornerIndices::uploaded, 3 * 48},
      {"uploaded, all colours 0", std::vector<uint32_t>{0, 0, 0}, CornerIndices::uploaded,
       CornerIndices::uploaded, 3 * 48},
      {"uploaded, file colours", std::vector<uint32_t>{0, 5, 0}, CornerIndices::uploaded, CornerIndices::none,
       3 * 40},
      // The GPU keeps the soup alone; the tables are made apart.
      {"in tables, no colours", std::nullopt, CornerIndices::inTables, CornerIndices::inTables, 3 * 36},
      {"in tables, file colours", std::vector<uint32_t>{0, 5, 0}, CornerIndices::inTables, CornerIndices::none,
       3 * 40},
      {"not asked", std::nullopt, CornerIndices::none, CornerIndices::none, 3 * 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeUploader uploader;
    // The mesh is a temporary that is gone after this statement, so the checks below read only the
    // result and the uploader's copies. The empty braces stand for no cancel callback.
    const auto gpu = buildGPUMesh(*testing::makeMesh(list, c.colors), 2, uploader, {}, c.asked);
    ASSERT_TRUE(gpu);
    EXPECT_EQ(gpu->corners, c.want);
    EXPECT_EQ(gpu->indexed, c.want != CornerIndices::none);
    EXPECT_EQ(gpu->byteCount, c.bytes);
    ASSERT_EQ(uploader.calls.size(), 2u);
    if (c.want == CornerIndices::uploaded) {
      // Each corner names the first corner of its chunk at the same position. Corner 3 repeats
      // corner 1 and corner 5 repeats corner 2, while corner 4 is new and keeps its own number.
      EXPECT_EQ(uploader.calls[0].corners, (std::vector<uint32_t>{0, 1, 2, 1, 4, 2}));
      EXPECT_EQ(uploader.calls[1].corners, (std::vector<uint32_t>{0, 1, 0}));
    } else {
      EXPECT_TRUE(uploader.calls[0].corners.empty());
      EXPECT_TRUE(uploader.calls[1].corners.empty());
    }
  }
}

TEST(BuildGPUMesh, EmptyCancelledAndRefused) {
  FakeUploader uploader;
  const auto none = buildGPUMesh(*testing::emptyMesh(), 4, uploader);
  // An empty mesh still gives a result, just one without chunks; a null result is left for builds
  // that were cancelled or refused.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->chunks.empty());
  EXPECT_EQ(none->byteCount, 0);

  const auto mesh = numberedMesh(5, std::nullopt);
  int asked = 0;
  EXPECT_FALSE(buildGPUMesh(*mesh, 2, uploader, [&] { return ++asked == 2; }));
  EXPECT_EQ(asked, 2);  // asked before each chunk, stopped before the second
  // The first chunk had already been uploaded when the second question stopped the build, so zero
  // here means its storage was released.
  EXPECT_EQ(uploader.live, 0);

  FakeUploader refusing;
  refusing.refuseAt = 1;
  EXPECT_FALSE(buildGPUMesh(*mesh, 2, refusing));
  // Five triangles at limit 2 need three chunks; two calls show that the third was not tried after
  // the refusal.
  EXPECT_EQ(refusing.calls.size(), 2u);
  EXPECT_EQ(refusing.live, 0);  // the first chunk was released
}

}  // namespace
}  // namespace quenlo::render
