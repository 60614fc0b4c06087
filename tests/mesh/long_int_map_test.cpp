/*
 * Checks how a hash map and a hash set with 64-bit keys choose their capacity, grow and probe.
 * Most tests put the same keys into both, since the two are expected to grow at the same count.
 * Capacity is a power of two and at least 16, so a key's home slot is given by the low bits of
 * mixKey. The tests first fix the sizing rule, then the moment of growth, then that entries
 * survive growth and wrapped probing.
 */
#include "mesh/long_int_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "mesh/vertex_key.h"

namespace quenlo::mesh {
namespace {

constexpr int64_t int64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t int64Max = std::numeric_limits<int64_t>::max();

// 4 * n / 3 + 1 is rounded up to a power of two, kept between 16 and 2^30. For 805,306,368 entries
// the formula gives 2^30 + 1, which the upper limit brings back to 2^30.
TEST(HashTableCapacityTest, SlotsForExpectedEntries) {
  const struct {
    int64_t entries;
    int64_t slots;
  } cases[] = {
      {int64Min, 16},
      {-1, 16},
      {0, 16},
      {11, 16},
      {12, 32},  // 4 * 12 / 3 + 1 = 17, but at least 32
      {23, 32},  // 30 + 1 = 31
      {24, 64},  // 32 + 1 = 33
      {47, 64},  // 62 + 1 = 63
      {48, 128},  // 64 + 1 = 65
      {49'152, 131'072},  // 65,536 + 1
      {805'306'367, int64_t{1} << 30},  // 1,073,741,822 + 1
      {805'306'368, int64_t{1} << 30},
      {(int64_t{1} << 61) - 1, int64_t{1} << 30},
  };
  for (const auto& tc : cases) EXPECT_EQ(hashTableCapacity(tc.entries), tc.slots) << tc.entries;
}

// 4 * 2^61 is 2^63, one more than int64_t can hold, so the last valid count is 2^61 - 1. The empty
// pattern accepts whatever is printed on the way out.
TEST(HashTableCapacityDeathTest, CountAboveTwoToTheSixtyFirstStops) {
  EXPECT_DEATH(hashTableCapacity(int64_t{1} << 61), "");
  EXPECT_DEATH(hashTableCapacity(int64Max), "");
}

// With 16 slots, 12 keys give 48 > 48, which is false, and the 13th gives 52 > 48, so the table
// doubles to 32.
TEST(LongIntMapTest, GrowsWhenThreeQuartersFull) {
  const struct {
    int64_t createdFor;
    int64_t slots;
    int64_t lastKeyBeforeGrowth;  // count * 4 > slots * 3 first at the next key
  } cases[] = {
      {0, 16, 12},
      {12, 32, 24},
      {24, 64, 48},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.createdFor);
    LongIntMap map(tc.createdFor);
    LongSet set(tc.createdFor);
    EXPECT_EQ(map.cap(), tc.slots);
    EXPECT_EQ(set.cap(), tc.slots);
    for (int64_t k = 0; k < tc.lastKeyBeforeGrowth; ++k) {
      map.findOrInsert(k * 7919, static_cast<int32_t>(k));
      set.insert(k * 7919);
    }
    EXPECT_EQ(map.cap(), tc.slots);
    EXPECT_EQ(set.cap(), tc.slots);
    // -1 is not a multiple of 7919, so it is a new key and triggers the growth.
    map.findOrInsert(-1, -1);
    set.insert(-1);
    EXPECT_EQ(map.cap(), tc.slots * 2);
    EXPECT_EQ(set.cap(), tc.slots * 2);
    EXPECT_EQ(map.count(), tc.lastKeyBeforeGrowth + 1);
    EXPECT_EQ(set.count(), tc.lastKeyBeforeGrowth + 1);
    // Re-inserting a present key neither counts nor grows.
    map.findOrInsert(0, 99);
    set.insert(0);
    EXPECT_EQ(map.count(), tc.lastKeyBeforeGrowth + 1);
    EXPECT_EQ(set.count(), tc.lastKeyBeforeGrowth + 1);
  }
}

// The keys must be distinct, because the tests compare count() with the size of this list. The
// packed keys stay distinct since i is at most 5000 and fits into 21 bits. 2 and -2 must stay out,
// as they serve as absent keys.
std::vector<int64_t> awkwardKeys() {
  std::vector<int64_t> keys{0, -1, 1, int64Min, int64Max, int64Min + 1, int64Max - 1};
  for (int64_t i = 1; i <= 5000; ++i) {
    keys.push_back(-i * 1'000'003);
    keys.push_back(i << 42 | i << 21 | i);  // packed grid-cell keys
  }
  return keys;
}

TEST(LongIntMapTest, KeepsEveryEntryThroughGrowth) {
  const std::vector<int64_t> keys = awkwardKeys();
  LongIntMap map(0);
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(map.findOrInsert(keys[i], static_cast<int32_t>(i)), static_cast<int32_t>(i));
  }
  EXPECT_EQ(map.count(), static_cast<int64_t>(keys.size()));
  // Proves that growth really happened, so the lookups below run on a rebuilt table.
  EXPECT_GT(map.cap(), 16);
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(map.find(keys[i]), static_cast<int32_t>(i)) << keys[i];
    // A key already present returns its stored value; the new one is ignored.
    ASSERT_EQ(map.findOrInsert(keys[i], -7), static_cast<int32_t>(i)) << keys[i];
  }
  EXPECT_EQ(map.count(), static_cast<int64_t>(keys.size()));
  EXPECT_EQ(map.find(2), std::nullopt);
  EXPECT_EQ(map.find(-2), std::nullopt);
}

TEST(LongSetTest, KeepsEveryKeyThroughGrowth) {
  const std::vector<int64_t> keys = awkwardKeys();
  LongSet set(3);
  for (int64_t key : keys) EXPECT_TRUE(set.insert(key)) << key;
  EXPECT_EQ(set.count(), static_cast<int64_t>(keys.size()));
  for (int64_t key : keys) {
    ASSERT_TRUE(set.contains(key)) << key;
    ASSERT_FALSE(set.insert(key)) << key;
  }
  EXPECT_EQ(set.count(), static_cast<int64_t>(keys.size()));
  EXPECT_FALSE(set.contains(2));
  EXPECT_FALSE(set.contains(-2));
}

// Keys whose home slot in a 16-slot table is the last one: probing must wrap
// around to slot 0 and still find all of them.
TEST(LongIntMapTest, ProbingWrapsAroundTheTable) {
  std::vector<int64_t> keys;
  for (int64_t k = -100'000; keys.size() < 6; ++k)
    if ((mixKey(static_cast<uint64_t>(k)) & 15) == 15) keys.push_back(k);
  LongIntMap map(0);
  LongSet set(0);
  for (size_t i = 0; i < keys.size(); ++i) {
    map.findOrInsert(keys[i], static_cast<int32_t>(i) + 10);
    set.insert(keys[i]);
  }
  // Six keys stay below the 12 that 16 slots can hold. Had the table grown, the low four bits
  // would no longer be the home slot.
  ASSERT_EQ(map.cap(), 16);
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(map.find(keys[i]), static_cast<int32_t>(i) + 10);
    EXPECT_TRUE(set.contains(keys[i]));
  }
  // A key that shares the home slot but was never inserted is absent.
  int64_t stranger = keys.back() + 1;
  while ((mixKey(static_cast<uint64_t>(stranger)) & 15) != 15) ++stranger;
  // The keys were collected in rising order, so one above the last cannot be among them.
  EXPECT_EQ(map.find(stranger), std::nullopt);
  EXPECT_FALSE(set.contains(stranger));
}

}  // namespace
}  // namespace quenlo::mesh
