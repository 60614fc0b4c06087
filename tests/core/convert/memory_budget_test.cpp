/*
 * Pins down how the converter's memory budget is derived and shared. Three tests exercise free
 * functions: cgroup text is parsed, the limit found is combined with the machine's memory, and the
 * result becomes a budget. The last test works on the value that ModelConverter holds for the
 * whole process, so it has to put back what it changed.
 */
#include "core/convert/memory_budget.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

namespace quenlo::core {
namespace {

constexpr uint64_t GiB = 1'073'741'824;
constexpr uint64_t MiB = 1'048'576;

TEST(MemoryBudgetTest, HalfTheMemoryUpTo16GiBAndAtMost512MiBBelow1GiB) {
  struct Case {
    uint64_t physical;
    int64_t budget;
  };
  // Rows follow half the physical memory, rounded down and held at 16 GiB: (GiB + 1) / 2 is still
  // 512 MiB, and UINT64_MAX must not turn negative in the signed result.
  const Case cases[] = {
      {0, 0},
      {256 * MiB, int64_t(128 * MiB)},
      {512 * MiB, int64_t(256 * MiB)},
      {GiB, int64_t(512 * MiB)},
      {GiB + 1, int64_t(512 * MiB)},      // just below 1 GiB + 2
      {GiB + 2, int64_t(512 * MiB) + 1},  // at 1 GiB + 2: half
      {8 * GiB, int64_t(4 * GiB)},
      {32 * GiB, int64_t(16 * GiB)},
      {40 * GiB, int64_t(16 * GiB)},
      {UINT64_MAX, int64_t(16 * GiB)},
  };
  for (const Case& c : cases) EXPECT_EQ(memoryBudgetFor(c.physical), c.budget) << c.physical;
}

TEST(MemoryBudgetTest, ACgroupLimitBelowTheMachineWins) {
  EXPECT_EQ(parseCgroupMemoryMax("max\n"), std::nullopt);
  EXPECT_EQ(parseCgroupMemoryMax("536870912\n"), 536'870'912u);
  EXPECT_EQ(parseCgroupMemoryMax("9223372036854771712"), 9'223'372'036'854'771'712u);
  for (const char* bad : {"", "\n", "12 MiB", "-5", "0x10", "99999999999999999999999"})
    EXPECT_EQ(parseCgroupMemoryMax(bad), std::nullopt) << bad;

  EXPECT_EQ(effectiveMemory(8 * GiB, std::nullopt), 8 * GiB);                // "max"
  EXPECT_EQ(effectiveMemory(8 * GiB, 512 * MiB), 512 * MiB);                 // lower
  EXPECT_EQ(effectiveMemory(8 * GiB, 9'223'372'036'854'771'712u), 8 * GiB);  // v1 "none"
  // A machine size of 0 must not win as the smaller number; the cgroup limit is used alone.
  EXPECT_EQ(effectiveMemory(0, 512 * MiB), 512 * MiB);
  // A 512 MiB container gets a 256 MiB budget whatever the machine holds.
  EXPECT_EQ(memoryBudgetFor(effectiveMemory(64 * GiB, 512 * MiB)), int64_t(256 * MiB));
}

TEST(MemoryBudgetTest, FindsTheCgroupOfEachHierarchy) {
  const char* hybrid =
      "12:cpu,cpuacct:/x\n4:memory:/process/abc\n1:name=systemd:/init.scope\n0::/user.slice/app\n";
  EXPECT_EQ(parseCgroupPath(hybrid, ""), std::filesystem::path("/user.slice/app"));
  EXPECT_EQ(parseCgroupPath(hybrid, "memory"), std::filesystem::path("/process/abc"));
  // The first two colons separate the fields, so the path keeps its own.
  EXPECT_EQ(parseCgroupPath("7:cpuset,memory,pids:/a:b\n", "memory"),
            std::filesystem::path("/a:b"));
  EXPECT_EQ(parseCgroupPath("0::/\n", ""), std::filesystem::path("/"));
  EXPECT_EQ(parseCgroupPath("4:memory:/m\n", ""), std::nullopt);
  // Controller names match whole, and a missing one does not fall back to the 0:: line.
  EXPECT_EQ(parseCgroupPath("4:memoryx:/m\n0::/u", "memory"), std::nullopt);
  EXPECT_EQ(parseCgroupPath("", "memory"), std::nullopt);
}

TEST(MemoryBudgetTest, ComputedOnceAndSettableFromAnyThread) {
  const int64_t first = ModelConverter::memoryBudget();
  EXPECT_GT(first, 0);
  // Holds only while no other budget has been set in this process.
  EXPECT_EQ(first, memoryBudgetFor(physicalMemoryBytes()));
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([i] {
      for (int k = 0; k < 1000; ++k) {
        ModelConverter::setMemoryBudget(int64_t(i + 1) * 1000);
        const int64_t seen = ModelConverter::memoryBudget();
        // The threads share one value, so a read may return another thread's write, but it has to
        // be 1000, 2000, 3000 or 4000.
        EXPECT_TRUE(seen % 1000 == 0 && seen >= 1000 && seen <= 4000) << seen;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ModelConverter::setMemoryBudget(first);
  EXPECT_EQ(ModelConverter::memoryBudget(), first);
}

}  // namespace
}  // namespace quenlo::core
