/*
 * Checks how much memory a batch item reserves: the file's size times a factor chosen by its
 * extension in any letter case (3 for STL, 6 for 3MF, 10 for ZIP, 2 for the others tried), raised
 * to at least 1 MiB and then cut to the capacity. The fixture's tests let the size be read from
 * disk; the last test passes the size in directly, which lets it try negative and overflowing
 * values.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>

#include "core/batch/batch_estimate.h"

namespace quenlo::core {
namespace {

namespace fs = std::filesystem;

constexpr int64_t MiB = 1'048'576;

class EstimatedBytes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folder.
    folder_ = fs::temp_directory_path() /
              ("quenlo-estimate-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A sparse file of `size` bytes: no disk space is used.
  fs::path file(const std::string& name, int64_t size) {
    const fs::path path = folder_ / name;
    // resize_file needs an existing file, so an empty one is created and closed first.
    std::ofstream(path).close();
    fs::resize_file(path, uintmax_t(size));
    return path;
  }

  fs::path folder_;
};

TEST_F(EstimatedBytes, FactorFollowsTheExtension) {
  // 1 TiB lies far above each estimate in the table, so the cap never hides the factor.
  const int64_t capacity = int64_t(1) << 40;
  const struct {
    const char* name;
    int64_t size;
    int64_t estimate;
  } cases[] = {
      {"a.stl", 10 * MiB, 30 * MiB},   {"b.STL", 10 * MiB, 30 * MiB},
      {"c.3mf", 10 * MiB, 60 * MiB},   {"d.zip", 10 * MiB, 100 * MiB},
      {"e.Zip", 10 * MiB, 100 * MiB},  {"f.obj", 10 * MiB, 20 * MiB},
      {"g.ply", 10 * MiB, 20 * MiB},   {"noextension", 10 * MiB, 20 * MiB},
      {"h.obj", 10'000, MiB},          // raised to 1 MiB
      {"empty.stl", 0, MiB},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BatchRunner::estimatedBytes(file(c.name, c.size), capacity), c.estimate) << c.name;
}

TEST_F(EstimatedBytes, CapacityBounds) {
  const int64_t capacity = 512 * MiB;
  // 300 MB of STL would need 900 MB: it reserves the whole budget.
  EXPECT_EQ(BatchRunner::estimatedBytes(file("big.stl", 300'000'000), capacity), capacity);
  EXPECT_EQ(BatchRunner::estimatedBytes(file("small.obj", 10'000), capacity), MiB);
  // Below 1 MiB the capacity wins.
  EXPECT_EQ(BatchRunner::estimatedBytes(file("tiny.obj", 10), 1000), 1000);
  // 10 bytes times 2 is 20, raised to 1 MiB, then cut to 1: the cap has to come after the minimum.
  EXPECT_EQ(BatchRunner::estimatedBytes(file("one.obj", 10), 1), 1);
}

TEST_F(EstimatedBytes, UnreadableSizeCountsAsZero) {
  EXPECT_EQ(BatchRunner::estimatedBytes(folder_ / "missing.stl", 512 * MiB), MiB);
  EXPECT_EQ(BatchRunner::estimatedBytes(folder_ / "missing.stl", 4096), 4096);
  EXPECT_EQ(BatchRunner::estimatedBytes("", 512 * MiB), MiB);
}

TEST(EstimatedBytesForSize, OverflowOfSizeTimesFactorIsTheCapacity) {
  const int64_t largest = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(BatchRunner::estimatedBytes(largest / 10 + 1, "x.zip", 777), 777);
  EXPECT_EQ(BatchRunner::estimatedBytes(largest / 10 + 1, "x.zip", largest), largest);
  // Just below the overflow the product is kept, then bounded.
  EXPECT_EQ(BatchRunner::estimatedBytes(largest / 10, "x.zip", largest), largest / 10 * 10);
  // With factor 2 the overflow starts later: 2^62 doubled is 2^63, one more than int64_t holds.
  EXPECT_EQ(BatchRunner::estimatedBytes(largest / 2 + 1, "x.obj", 5 * MiB), 5 * MiB);
  EXPECT_EQ(BatchRunner::estimatedBytes(-5, "x.stl", 5 * MiB), MiB);
}

}  // namespace
}  // namespace quenlo::core
