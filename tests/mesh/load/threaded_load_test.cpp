// Loads that use several threads must give exactly what a one-thread load
// gives: the same figures bit for bit, the same mesh, the same warnings and
// the same error, and no thread may outlive a load, whether it succeeds, is
// cancelled or fails part-way.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mesh/edge_counter.h"
#include "mesh/formats/zip_writer.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/load/triangle_pipeline.h"
#include "mesh/load_threads.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/data_byte_stream.h"
#include "mesh/write/obj_writer.h"
#include "mesh/write/ply_writer.h"
#include "mesh/write/stl_writers.h"
#include "mesh/write/three_mf_writer.h"
#include "tests/mesh/test_meshes.h"

namespace quenlo::mesh {
namespace {

using test::Triangle;
using test::TriangleList;
using Bytes = std::vector<uint8_t>;

// Threads of this process, from /proc/self/task.
int processThreads() {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

// The thread count once threads that were joined have left the process: a
// joined thread can still be listed for a moment, until the kernel has
// finished ending it. Waits for the count to drop to `expected` (a minute
// at most: a thread that never ends keeps it higher).
int processThreadsAfterExits(int expected) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int count = processThreads();
  while (count > expected && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = processThreads();
  }
  return count;
}

// Restores the default thread limit and batch size after each test.
class ThreadedLoad : public ::testing::Test {
 protected:
  void TearDown() override {
    LoadThreads::setLimit(0);
    LoadThreads::setBatchTriangles(0);
  }
};

// --- the shape set ------------------------------------------------------------

TriangleList closedShape() { return test::icosphere(3, 10.0f); }  // 1280 triangles

TriangleList openShape() {
  TriangleList list = closedShape();
  list.erase(list.begin() + 100, list.begin() + 103);
  return list;
}

TriangleList misorientedShape() {
  TriangleList list = closedShape();
  list[7] = test::reversed(list[7]);
  return list;
}

TriangleList colouredShape() {
  TriangleList list = closedShape();
  for (size_t i = 0; i < list.size(); ++i) {
    if (i % 3 == 1) list[i].argb = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
  }
  return list;
}

// Zero-area triangles mixed in: degenerate, still counted.
TriangleList degenerateShape() {
  TriangleList list = test::translated(closedShape(), {1e4f, -2e3f, 5.5f});
  for (size_t i = 0; i < list.size(); i += 97) {
    const Triangle& t = list[i];
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), Triangle{t.p, t.q, t.p, 0});
  }
  return list;
}

// More triangles than the smallest display budget (1000 with the options
// below): loads reduce it.
TriangleList overBudgetShape() { return test::icosphere(5, 30.0f); }  // 20480 triangles

struct Shape {
  const char* name;
  TriangleList triangles;
};

std::vector<Shape> shapes() {
  return {{"closed", closedShape()},         {"open", openShape()},
          {"misoriented", misorientedShape()}, {"coloured", colouredShape()},
          {"degenerate", degenerateShape()},   {"over budget", overBudgetShape()}};
}

// --- the formats -----------------------------------------------------------------

struct Format {
  const char* name;
  const char* fileName;
  Bytes (*write)(const Mesh&);
};

Bytes zipOf(const char* entryName, const Bytes& bytes) {
  ZipWriter writer;
  zipAddEntry(writer, entryName, bytes, true, false);
  return zipFinishArchive(writer);
}

const Format formats[] = {
    {"binary STL", "model.stl", [](const Mesh& m) { return MeshWriters::binaryStl(m, "threaded", true); }},
    {"ASCII STL", "model.stl", [](const Mesh& m) { return MeshWriters::asciiStl(m, "threaded"); }},
    {"OBJ", "model.obj", [](const Mesh& m) { return MeshWriters::obj(m, std::nullopt, "threaded"); }},
    {"PLY", "model.ply",
     [](const Mesh& m) { return MeshWriters::ply(m, PlyEncoding::binaryLittleEndian); }},
    {"3MF", "model.3mf",
     [](const Mesh& m) { return MeshWriters::threeMF(m, LengthUnit::millimeter, "threaded"); }},
    {"ZIP", "models.zip",
     [](const Mesh& m) { return zipOf("inner/model.stl", MeshWriters::binaryStl(m, "zipped", true)); }},
};

MeshSource sourceOf(const Bytes& bytes, const char* name) {
  return MeshSource::bytes(makeByteBlock(Bytes(bytes)), name);
}

LoadOptions smallBudget() {
  LoadOptions options;
  options.maxDisplayTriangles = 1000;
  return options;
}

// --- comparing results bit for bit --------------------------------------------

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool sameBits(Vec3 a, Vec3 b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expectIdentical(const LoadedModel& one, const LoadedModel& many) {
  const MeshStats& a = one.stats;
  const MeshStats& b = many.stats;
  EXPECT_EQ(a.triangleCount, b.triangleCount);
  EXPECT_TRUE(sameBits(a.bounds.min, b.bounds.min));
  EXPECT_TRUE(sameBits(a.bounds.max, b.bounds.max));
  EXPECT_TRUE(sameBits(a.volume, b.volume)) << a.volume << " vs " << b.volume;
  EXPECT_TRUE(sameBits(a.surfaceArea, b.surfaceArea)) << a.surfaceArea << " vs " << b.surfaceArea;
  EXPECT_EQ(a.objectCount, b.objectCount);
  EXPECT_EQ(a.isClosed, b.isClosed);
  EXPECT_EQ(a.isOriented, b.isOriented);
  EXPECT_EQ(a.degenerateTriangleCount, b.degenerateTriangleCount);
  EXPECT_EQ(one.format, many.format);
  EXPECT_EQ(one.unit, many.unit);
  EXPECT_EQ(one.simplified, many.simplified);
  EXPECT_EQ(one.warnings, many.warnings);
  EXPECT_EQ(one.archiveEntry, many.archiveEntry);
  EXPECT_EQ(one.drawnTriangleCount, many.drawnTriangleCount);

  const Mesh& m = *one.mesh;
  const Mesh& n = *many.mesh;
  ASSERT_EQ(m.triangleCount, n.triangleCount);
  ASSERT_EQ(m.positions.size(), n.positions.size());
  EXPECT_EQ(std::memcmp(m.positions.data(), n.positions.data(), m.positions.size() * sizeof(float)), 0);
  EXPECT_TRUE(sameBits(m.bounds.min, n.bounds.min));
  EXPECT_TRUE(sameBits(m.bounds.max, n.bounds.max));
  EXPECT_EQ(m.triangleColors, n.triangleColors);
}

std::shared_ptr<const LoadedModel> loadWith(int threads, const MeshSource& source, const LoadOptions& options) {
  LoadThreads::setLimit(threads);
  return MeshLoader::load(source, options);
}

// Every shape in every format, with small and large budgets, loads the same
// on 1, 2 and 3 threads, with batches small enough to cross many boundaries
// and with the default batches.
TEST_F(ThreadedLoad, ShapeSetLoadsBitIdenticalInEveryFormat) {
  for (const Shape& shape : shapes()) {
    const std::shared_ptr<const Mesh> mesh = test::makeMesh(shape.triangles);
    for (const Format& format : formats) {
      const Bytes bytes = format.write(*mesh);
      const MeshSource source = sourceOf(bytes, format.fileName);
      for (const LoadOptions& options : {LoadOptions{}, smallBudget()}) {
        SCOPED_TRACE(std::string(shape.name) + ", " + format.name + ", budget " +
                     std::to_string(options.maxDisplayTriangles));
        LoadThreads::setBatchTriangles(0);
        const auto reference = loadWith(1, source, options);
        for (const int64_t batch : {int64_t{0}, int64_t{7}, int64_t{256}}) {
          LoadThreads::setBatchTriangles(batch);
          for (const int threads : {2, 3}) {
            SCOPED_TRACE("batch " + std::to_string(batch) + ", threads " + std::to_string(threads));
            expectIdentical(*reference, *loadWith(threads, source, options));
          }
        }
      }
    }
  }
}

// The closed check on, then off, and a model whose size abandons it: the
// verdicts match on any thread count (the finish sorts on several threads
// above 262,144 edge entries: this sphere has 491,520).
TEST_F(ThreadedLoad, ClosedCheckVerdictsMatch) {
  TriangleList big = test::icosphere(7, 5.0f);  // 327,680 triangles
  big[1000] = test::reversed(big[1000]);
  const std::shared_ptr<const Mesh> mesh = test::makeMesh(big);
  const Bytes bytes = MeshWriters::binaryStl(*mesh, "sphere", false);
  const MeshSource source = sourceOf(bytes, "sphere.stl");
  for (const int64_t limit : {int64_t{2'000'000}, int64_t{0}, int64_t{327'679}}) {
    SCOPED_TRACE(limit);
    LoadOptions options;
    options.closedCheckMaxTriangles = limit;
    const auto reference = loadWith(1, source, options);
    if (limit > 0 && limit >= 327'680) {
      EXPECT_EQ(reference->stats.isClosed, true);
      EXPECT_EQ(reference->stats.isOriented, false);
    }
    for (const int threads : {2, 3, 8}) expectIdentical(*reference, *loadWith(threads, source, options));
  }
}

// The verdict of the edge counter does not depend on how many threads sort,
// and a cancelled finish on several threads keeps its edges.
TEST_F(ThreadedLoad, EdgeCounterFinishOnSeveralThreads) {
  const TriangleList sphere = test::icosphere(7, 5.0f);
  const auto verdictOf = [](const TriangleList& soup, const std::function<bool()>& isCancelled) {
    EdgeCounter counter(1'000'000);
    for (const Triangle& t : soup) counter.addTriangle(t.p, t.q, t.r);
    return counter.finish(isCancelled);
  };
  TriangleList misoriented = sphere;
  misoriented[77] = test::reversed(misoriented[77]);
  TriangleList open = sphere;
  open.pop_back();
  for (const int threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    LoadThreads::setLimit(threads);
    EXPECT_EQ(verdictOf(sphere, {}), (EdgeVerdict{true, true}));
    EXPECT_EQ(verdictOf(misoriented, {}), (EdgeVerdict{true, false}));
    EXPECT_EQ(verdictOf(open, {}), (EdgeVerdict{false, std::nullopt}));

    EdgeCounter counter(1'000'000);
    for (const Triangle& t : misoriented) counter.addTriangle(t.p, t.q, t.r);
    int polls = 0;
    EXPECT_THROW(counter.finish([&] { return ++polls == 5; }), MeshLoadError);
    EXPECT_EQ(counter.finish(), (EdgeVerdict{true, false}));
  }
}

// --- cancellation and failures -------------------------------------------------

// Cancelled after a random number of polls, on 1 and 3 threads: always
// `cancelled`, and no thread is left behind.
TEST_F(ThreadedLoad, CancellationAtRandomMomentsLeavesNoThread) {
  const std::shared_ptr<const Mesh> mesh = test::makeMesh(overBudgetShape());
  const Bytes stl = MeshWriters::binaryStl(*mesh, "cancel", true);
  const Bytes threeMf = MeshWriters::threeMF(*mesh, LengthUnit::millimeter, "cancel");
  LoadThreads::setBatchTriangles(64);
  std::mt19937 random(29);
  const int threadsBefore = processThreads();
  for (int round = 0; round < 40; ++round) {
    const int cancelAt = 1 + static_cast<int>(random() % 12);
    const int threads = round % 2 == 0 ? 3 : 1;
    const bool useThreeMf = round % 4 >= 2;
    SCOPED_TRACE("poll " + std::to_string(cancelAt) + ", threads " + std::to_string(threads));
    LoadThreads::setLimit(threads);
    std::atomic<int> polls{0};
    try {
      MeshLoader::load(useThreeMf ? sourceOf(threeMf, "m.3mf") : sourceOf(stl, "m.stl"), smallBudget(), {},
                       [&] { return ++polls >= cancelAt; });
      // A load that polled fewer times than cancelAt may finish.
      EXPECT_LT(polls.load(), cancelAt);
    } catch (const MeshLoadError& error) {
      EXPECT_EQ(error.kind, MeshLoadError::Kind::cancelled) << error.what();
    }
    EXPECT_EQ(processThreadsAfterExits(threadsBefore), threadsBefore);
  }
}

// A flag flipped by another thread at a random moment.
TEST_F(ThreadedLoad, CancellationFromAnotherThread) {
  const std::shared_ptr<const Mesh> mesh = test::makeMesh(test::icosphere(6, 3.0f));
  const Bytes stl = MeshWriters::binaryStl(*mesh, "cancel", false);
  LoadThreads::setLimit(3);
  LoadThreads::setBatchTriangles(128);
  const int threadsBefore = processThreads();
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> cancel{false};
    std::thread canceller([&cancel, delay = random() % 3000] {
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      cancel = true;
    });
    try {
      const auto model = MeshLoader::load(sourceOf(stl, "m.stl"), smallBudget(), {}, [&] { return cancel.load(); });
      EXPECT_EQ(model->stats.triangleCount, mesh->triangleCount);
    } catch (const MeshLoadError& error) {
      EXPECT_EQ(error.kind, MeshLoadError::Kind::cancelled) << error.what();
    }
    canceller.join();
    EXPECT_EQ(processThreadsAfterExits(threadsBefore), threadsBefore);
  }
}

// A stream that fails after `limit` bytes.
class FailingStream final : public ByteStream {
 public:
  FailingStream(std::shared_ptr<const Bytes> data, size_t limit) : data_(std::move(data)), limit_(limit) {}
  size_t read(uint8_t* buffer, size_t size) override {
    if (offset_ >= limit_) throw MeshLoadError::io("the disk went away", false);
    const size_t n = std::min({size, limit_ - offset_, data_->size() - offset_});
    std::memcpy(buffer, data_->data() + offset_, n);
    offset_ += n;
    return n;
  }
  void close() override {}

 private:
  std::shared_ptr<const Bytes> data_;
  size_t limit_;
  size_t offset_ = 0;
};

// The reader fails part-way through the first or the reducing pass (the
// second open fails earlier than the first): the same error on any thread
// count, and no thread left.
TEST_F(ThreadedLoad, InjectedReaderFailureGivesTheSameError) {
  const std::shared_ptr<const Mesh> mesh = test::makeMesh(overBudgetShape());
  const auto stl = std::make_shared<const Bytes>(MeshWriters::binaryStl(*mesh, "fail", true));
  LoadThreads::setBatchTriangles(100);
  const int threadsBefore = processThreads();
  for (const size_t firstLimit : {size_t{84 + 50 * 3000}, stl->size()}) {
    for (const size_t secondLimit : {size_t{84 + 50 * 5000}, size_t{84 + 50 * 12'345}}) {
      SCOPED_TRACE(std::to_string(firstLimit) + ", " + std::to_string(secondLimit));
      auto opens = std::make_shared<int>(0);
      const MeshSource source("fail.stl", static_cast<int64_t>(stl->size()),
                              [stl, opens, firstLimit, secondLimit]() -> std::unique_ptr<ByteStream> {
                                // The detection's open, the first pass, the second.
                                const int n = ++*opens;
                                return std::make_unique<FailingStream>(stl, n <= 2 ? firstLimit : secondLimit);
                              });
      std::optional<std::string> errors[2];
      for (const int threads : {1, 3}) {
        *opens = 0;
        LoadThreads::setLimit(threads);
        try {
          MeshLoader::load(source, smallBudget());
        } catch (const MeshLoadError& error) {
          errors[threads == 1 ? 0 : 1] = std::to_string(static_cast<int>(error.kind)) + ": " + error.what();
        }
      }
      ASSERT_TRUE(errors[0].has_value());
      EXPECT_EQ(errors[0], errors[1]);
      EXPECT_EQ(processThreadsAfterExits(threadsBefore), threadsBefore);
    }
  }
}

// --- the pipeline's order of failures --------------------------------------------

// Takes triangles, raising `error` at the `failAt`-th (1-based).
class FailingSink final : public TriangleSink {
 public:
  FailingSink(int64_t failAt, MeshLoadError error) : failAt_(failAt), error_(std::move(error)) {}
  void triangle(Vec3, Vec3, Vec3, uint32_t) override {
    if (++taken == failAt_) throw error_;
  }
  int64_t taken = 0;

 private:
  int64_t failAt_;
  MeshLoadError error_;
};

std::string outcome(const std::function<void()>& run) {
  try {
    run();
  } catch (const MeshLoadError& error) {
    return error.what();
  }
  return "none";
}

// Pushes `count` triangles, then raises `readerError` when given, through
// the pipeline's finish calls; returns the error that came out.
std::string pushThrough(TrianglePipeline& pipeline, int64_t count,
                        const std::optional<MeshLoadError>& readerError) {
  return outcome([&] {
    try {
      for (int64_t i = 0; i < count; ++i) pipeline.push({float(i), 0, 0}, {0, 1, 0}, {0, 0, 1}, 0);
      if (readerError) throw *readerError;
    } catch (...) {
      pipeline.finishAfter(std::current_exception());
    }
    pipeline.finish();
  });
}

TEST_F(ThreadedLoad, PipelineRaisesWhatOneThreadWouldRaiseFirst) {
  const MeshLoadError consumerError = MeshLoadError::corrupt("consumer");
  const MeshLoadError readerError = MeshLoadError::corrupt("reader");
  const std::string consumer = consumerError.what();
  const std::string reader = readerError.what();
  struct Case {
    TrianglePipeline::Timing timing;
    int64_t failAt;                     // consumer fails at this triangle (0: never)
    int64_t pushed;                     // triangles pushed
    bool readerFails;                   // the reader raises after them
    const std::string* expected;        // null: no error
  };
  constexpr auto immediate = TrianglePipeline::Timing::immediate;
  constexpr auto polled = TrianglePipeline::Timing::polled;
  const Case cases[] = {
      {immediate, 0, 1000, false, nullptr},
      {immediate, 0, 1000, true, &reader},
      {immediate, 500, 1000, false, &consumer},
      {immediate, 500, 1000, true, &consumer},   // the consumer failed first
      {immediate, 1000, 1000, true, &consumer},  // at the last triangle pushed
      {immediate, 1001, 1000, true, &reader},    // never reached
      // Polled with an interval of 64: a failure at 500 is seen by the poll
      // at 512.
      {polled, 500, 1000, false, &consumer},
      {polled, 500, 512, true, &consumer},
      {polled, 500, 511, true, &reader},
      {polled, 500, 511, false, nullptr},  // after the last poll: left to the consumer
      {polled, 512, 575, true, &reader},
      {polled, 512, 576, true, &consumer},
  };
  for (const int64_t batch : {int64_t{16}, int64_t{100}, int64_t{5000}}) {
    LoadThreads::setBatchTriangles(batch);
    for (const Case& c : cases) {
      SCOPED_TRACE("batch " + std::to_string(batch) + ", fail at " + std::to_string(c.failAt) + ", pushed " +
                   std::to_string(c.pushed) + (c.readerFails ? ", reader fails" : ""));
      FailingSink sink(c.failAt, consumerError);
      std::string result;
      {
        TrianglePipeline pipeline({{&sink, c.timing}}, 64);
        result = pushThrough(pipeline, c.pushed, c.readerFails ? std::optional(readerError) : std::nullopt);
      }
      EXPECT_EQ(result, c.expected ? *c.expected : std::string("none"));
    }
  }
}

// Two consumers see every triangle in the order pushed.
TEST_F(ThreadedLoad, PipelineKeepsEachConsumersOrder) {
  LoadThreads::setBatchTriangles(10);
  test::RecordingSink a, b;
  TrianglePipeline pipeline({{&a}, {&b}}, 4096);
  for (int i = 0; i < 1234; ++i) pipeline.push({float(i), 1, 2}, {3, float(i), 4}, {5, 6, float(i)}, uint32_t(i));
  pipeline.finish();
  ASSERT_EQ(a.triangles.size(), 1234u);
  ASSERT_EQ(b.triangles.size(), 1234u);
  for (int i = 0; i < 1234; ++i) {
    EXPECT_EQ(a.triangles[i].p.x, float(i));
    EXPECT_EQ(a.triangles[i].argb, uint32_t(i));
    EXPECT_EQ(b.triangles[i].r.z, float(i));
  }
}

}  // namespace
}  // namespace quenlo::mesh
