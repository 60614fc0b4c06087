// The process-wide load memory budget: loads charge what their model arrays
// grow to, crafted files that hold far more than their size run one at a
// time past the shared allowance and fail as too large of memory, and
// ordinary models keep loading side by side. The budget is lowered here so
// that small files show what full-size ones do.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mesh/load/mesh_loader.h"
#include "mesh/memory.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/byte_stream.h"
#include "mesh/read/data_byte_stream.h"
#include "mesh/read/mesh_source.h"
#include "tests/mesh/hostile_fixtures.h"

namespace quenlo::mesh {
namespace {

using namespace hostilefixtures;
using Limit = MeshLoadError::Limit;

constexpr int64_t kMiB = 1'048'576;
constexpr int64_t kCapacity = 8 * kMiB;  // allowance 512 KiB, chunks of 64 KiB

// Lowers the budget for one test and restores it afterwards.
class LoweredBudget {
 public:
  explicit LoweredBudget(int64_t bytes) : saved_(loadMemoryCapacity()) {
    setLoadMemoryCapacity(bytes);
    resetLoadMemoryPeak();
  }
  ~LoweredBudget() { setLoadMemoryCapacity(saved_); }

 private:
  int64_t saved_;
};

// A ZIP whose stored padding keeps the expansion ratio low, beside an OBJ of
// `vertices` bare "v" lines: a few bytes each on disk, twelve in memory.
Fixture bareVerticesZip(int64_t vertices) {
  const std::string obj = repeated("v\n", vertices);
  const Bytes padding(size_t(vertices / 8), uint8_t(0x5A));
  return {"crafted.zip", ziptest::makeArchive({Entry("padding.bin", padding),
                                               Entry("points.obj", Bytes(obj.begin(), obj.end())).deflate()})};
}

// A package of `vertices` vertices that no triangle uses, beside a
// tetrahedron that is built.
Fixture unusedVerticesPackage(int64_t vertices) {
  const std::string model = std::string(kModelHead) + "<object id=\"2\"><mesh><vertices>" +
                            repeated("<vertex x=\"0\" y=\"0\" z=\"0\"/>", vertices) +
                            "</vertices></mesh></object>" + kTetraObject +
                            "</resources><build><item objectid=\"9\"/></build></model>";
  return package(model);
}

// A closed model of `cubes` unit cubes as an OBJ with shared vertices.
Fixture honestObj(int64_t cubes) {
  std::string text;
  for (int64_t c = 0; c < cubes; ++c) {
    const int x = int(2 * (c % 64)), y = int(2 * (c / 64));
    for (int k = 0; k < 8; ++k)
      text += "v " + std::to_string(x + (k & 1)) + " " + std::to_string(y + ((k >> 1) & 1)) + " " +
              std::to_string((k >> 2) & 1) + "\n";
    const int64_t b = 8 * c + 1;
    static const int kFaces[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                                      {2, 6, 7}, {2, 7, 3}, {1, 3, 7}, {1, 7, 5}, {0, 4, 6}, {0, 6, 2}};
    for (const auto& f : kFaces)
      text += "f " + std::to_string(b + f[0]) + " " + std::to_string(b + f[1]) + " " + std::to_string(b + f[2]) + "\n";
  }
  return {"cubes.obj", Bytes(text.begin(), text.end())};
}

// Holds every stream that reaches its end until `count` of them have, so
// that the loads reading them are seen holding their reservations together.
class Rendezvous {
 public:
  explicit Rendezvous(int count) : count_(count) {}
  // False when the others did not arrive within a minute (they were kept
  // waiting behind this load).
  bool arrive() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    wake_.notify_all();
    return wake_.wait_for(lock, std::chrono::minutes(1), [&] { return arrived_ >= count_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  int count_;
  int arrived_ = 0;
};

class MeetingStream final : public ByteStream {
 public:
  MeetingStream(std::shared_ptr<const std::vector<uint8_t>> data, Rendezvous* meeting, bool* together)
      : inner_(std::move(data)), meeting_(meeting), together_(together) {}
  size_t read(uint8_t* buffer, size_t size) override {
    const size_t n = inner_.read(buffer, size);
    if (n == 0 && size > 0 && meeting_ != nullptr) {
      *together_ = meeting_->arrive();
      meeting_ = nullptr;
    }
    return n;
  }
  void close() override { inner_.close(); }

 private:
  DataByteStream inner_;
  Rendezvous* meeting_;
  bool* together_;
};

struct Outcome {
  std::optional<MeshLoadError> error;
  int64_t triangles = 0;
};

// Loads every source on a thread of its own, all at once.
std::vector<Outcome> loadTogether(const std::vector<MeshSource>& sources) {
  std::vector<Outcome> outcomes(sources.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < sources.size(); ++i) {
    threads.emplace_back([&, i] {
      try {
        outcomes[i].triangles = MeshLoader::load(sources[i], LoadOptions(), {}, {})->stats.triangleCount;
      } catch (const MeshLoadError& e) {
        outcomes[i].error = e;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  return outcomes;
}

MeshSource sourceOf(const Fixture& f) { return MeshSource::bytes(makeByteBlock(f.bytes), f.displayName); }

TEST(LoadMemoryBudgetTest, CraftedFilesTogetherStayWithinTheBudgetAndEachFailsAsTooLarge) {
  struct Row {
    const char* name;
    std::function<Fixture()> crafted;
  };
  // 1M vertices hold 12 MB, beyond the 8 MiB capacity: each load can never
  // fit, and none may push the others past the budget on the way.
  const std::vector<Row> rows = {
      {"bare OBJ vertices in a padded ZIP", [] { return bareVerticesZip(1'000'000); }},
      {"unused 3MF vertices", [] { return unusedVerticesPackage(1'000'000); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LoweredBudget budget(kCapacity);
    const Fixture crafted = row.crafted();
    const std::vector<MeshSource> sources(4, sourceOf(crafted));
    for (const Outcome& o : loadTogether(sources)) {
      ASSERT_TRUE(o.error.has_value());
      EXPECT_EQ(o.error->kind, MeshLoadError::Kind::tooLarge);
      EXPECT_EQ(o.error->exceeded, Limit::memory);
    }
    EXPECT_LE(loadMemoryPeak(), kCapacity);
    EXPECT_EQ(loadMemoryUsed(), 0);
  }
}

TEST(LoadMemoryBudgetTest, LoadsBeyondTheAllowanceGrowOneAtATime) {
  // Four crafted loads that fit alone (3.6 MB of vertices each) but not all
  // four at once: they take turns past the allowance, so that none fails
  // for memory; each ends with the verdict on its content.
  LoweredBudget budget(kCapacity);
  const Fixture crafted = bareVerticesZip(300'000);
  const std::vector<MeshSource> sources(4, sourceOf(crafted));
  for (const Outcome& o : loadTogether(sources)) {
    ASSERT_TRUE(o.error.has_value());
    EXPECT_NE(o.error->kind, MeshLoadError::Kind::tooLarge) << o.error->what();
  }
  EXPECT_LE(loadMemoryPeak(), 3 * loadMemoryAllowance() + 5 * kMiB);
  EXPECT_EQ(loadMemoryUsed(), 0);
}

TEST(LoadMemoryBudgetTest, OrdinaryModelsLoadSideBySide) {
  // Every stream waits at its end until all four loads have read theirs:
  // with the lowered budget they can only get there together, holding their
  // reservations at the same time.
  struct Row {
    const char* name;
    std::vector<Fixture> files;
  };
  const std::vector<Row> rows = {
      {"four ordinary models", std::vector<Fixture>(4, honestObj(1000))},
      {"three ordinary models beside a crafted one",
       {honestObj(1000), honestObj(1000), honestObj(1000), bareVerticesZip(1'000'000)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LoweredBudget budget(kCapacity);
    int honestCount = 0;
    for (const Fixture& f : row.files) honestCount += f.displayName == "cubes.obj";
    Rendezvous meeting(honestCount);
    std::vector<MeshSource> sources;
    bool together[4] = {};
    for (size_t i = 0; i < row.files.size(); ++i) {
      const auto data = makeByteBlock(row.files[i].bytes);
      const bool honest = row.files[i].displayName == "cubes.obj";
      bool* flag = &together[i];
      MeshSource source(row.files[i].displayName, int64_t(data->size()), [data, honest, flag, &meeting] {
        return std::make_unique<MeetingStream>(data, honest ? &meeting : nullptr, flag);
      });
      sources.push_back(source);
    }
    const std::vector<Outcome> outcomes = loadTogether(sources);
    for (size_t i = 0; i < row.files.size(); ++i) {
      if (row.files[i].displayName != "cubes.obj") {
        ASSERT_TRUE(outcomes[i].error.has_value());
        EXPECT_EQ(outcomes[i].error->exceeded, Limit::memory);
        continue;
      }
      EXPECT_FALSE(outcomes[i].error.has_value()) << outcomes[i].error->what();
      EXPECT_EQ(outcomes[i].triangles, 1000 * 12);
      EXPECT_TRUE(together[i]) << "model " << i << " was kept waiting";
    }
  }
}

TEST(LoadMemoryBudgetTest, AScopeLimitBoundsOneLoadAndCancellationEndsAWait) {
  LoweredBudget budget(kCapacity);
  const Fixture crafted = bareVerticesZip(300'000);  // 3.6 MB of vertices
  {
    // A scope opened around a load bounds it below the capacity.
    const LoadMemoryScope scope({}, kMiB);
    try {
      MeshLoader::load(sourceOf(crafted), LoadOptions(), {}, {});
      ADD_FAILURE() << "loaded";
    } catch (const MeshLoadError& e) {
      EXPECT_EQ(e.exceeded, Limit::memory);
      EXPECT_EQ(e.kind, MeshLoadError::Kind::tooLarge);
    }
    EXPECT_LE(scope.charged(), 2 * kMiB);
  }
  EXPECT_EQ(loadMemoryUsed(), 0);

  // A load that waits for the large-load slot ends as cancelled when asked.
  std::mutex m;
  std::condition_variable cv;
  bool holding = false, release = false;
  std::thread holder([&] {
    const LoadMemoryScope scope;
    chargeLoadMemory(loadMemoryAllowance() + 1);  // takes the slot
    std::unique_lock lock(m);
    holding = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return holding; });
  }
  std::atomic<int> asked{0};
  const int64_t waitsBefore = loadMemoryWaitCount();
  try {
    const LoadMemoryScope scope([&] { return ++asked > 3; });
    chargeLoadMemory(loadMemoryAllowance() + 1);
    ADD_FAILURE() << "granted while the slot was taken";
  } catch (const MeshLoadError& e) {
    EXPECT_EQ(e.kind, MeshLoadError::Kind::cancelled);
  }
  EXPECT_EQ(loadMemoryWaitCount(), waitsBefore + 1);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  holder.join();
  EXPECT_EQ(loadMemoryUsed(), 0);
}

TEST(LoadMemoryBudgetTest, ALoadThatWouldWaitForNobodyFailsAtOnce) {
  // The slot's holder takes 3 MiB of the 8 MiB; the other load holds 256 KiB
  // and then waits for the slot. The holder asks for 5 MiB more, beyond what
  // is left, while the only other load waits on it: waiting would never end,
  // so it fails, gives everything back, and the other goes on.
  LoweredBudget budget(kCapacity);
  const int64_t waitsBefore = loadMemoryWaitCount();
  std::mutex m;
  std::condition_variable cv;
  int step = 0;
  std::optional<MeshLoadError> holderError;
  std::thread holder([&] {
    const LoadMemoryScope scope;
    chargeLoadMemory(3 * kMiB);  // beyond the allowance: takes the slot
    {
      std::unique_lock lock(m);
      step = 1;
      cv.notify_all();
      cv.wait(lock, [&] { return step == 2; });
    }
    while (loadMemoryWaitCount() == waitsBefore) std::this_thread::yield();
    try {
      chargeLoadMemory(5 * kMiB);
    } catch (const MeshLoadError& e) {
      holderError = e;
    }
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return step == 1; });
  }
  {
    const LoadMemoryScope scope;
    chargeLoadMemory(kMiB / 4);  // within the allowance
    {
      std::lock_guard lock(m);
      step = 2;
    }
    cv.notify_all();
    chargeLoadMemory(2 * kMiB);  // past it: waits for the slot
    EXPECT_EQ(scope.charged(), 2 * kMiB + kMiB / 4);
  }
  holder.join();
  ASSERT_TRUE(holderError.has_value());
  EXPECT_EQ(holderError->exceeded, Limit::memory);
  EXPECT_EQ(loadMemoryUsed(), 0);
}

}  // namespace
}  // namespace quenlo::mesh
