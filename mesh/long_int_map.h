// Open-addressing hash tables keyed by 64-bit integers: LongIntMap (key ->
// 32-bit value) and LongSet. Linear probing from slot mixKey(key) & mask;
// the table doubles as soon as, after an insertion, count * 4 > cap * 3.
// Entries are never removed. Spatial keys of the geometry tools (grid cells,
// section end points, cluster triples) live here.
//
// An allocation that cannot be made raises MemoryPressure (mesh/memory.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace quenlo::mesh {

// Slot count for n expected entries: 16 when n < 12; 2^30 when n >
// 805,306,367; otherwise the smallest power of two that is at least 32 and
// at least floor(4n / 3) + 1. n above 2^61 - 1 is a programming error.
// Passes largeAllocationLock when the slots take more than 8 MiB at 13 bytes
// each.
int64_t hashTableCapacity(int64_t n);

class LongIntMap final {
 public:
  // Room for about `capacity` entries: hashTableCapacity(capacity) slots.
  explicit LongIntMap(int64_t capacity = 0);

  // The value stored under `key`; when the key is new, stores `value` under
  // it and returns `value` (growing the table when it gets 3/4 full).
  int32_t findOrInsert(int64_t key, int32_t value);

  // The value stored under `key`, if any.
  std::optional<int32_t> find(int64_t key) const;

  // Doubles the slot count and re-inserts every entry in slot order.
  void grow();

  int64_t count() const { return count_; }
  int64_t cap() const { return cap_; }

 private:
  std::unique_ptr<int64_t[]> keys_;
  std::unique_ptr<int32_t[]> values_;
  std::unique_ptr<uint8_t[]> used_;  // 1 = occupied, 0 = free
  int64_t cap_ = 0;                  // a power of two
  uint64_t mask_ = 0;                // cap - 1
  int64_t count_ = 0;
};

class LongSet final {
 public:
  explicit LongSet(int64_t capacity = 0);

  // Adds `key`; returns false (and changes nothing) when it was present.
  bool insert(int64_t key);

  bool contains(int64_t key) const;

  // Doubles the slot count and re-inserts every key in slot order.
  void grow();

  int64_t count() const { return count_; }
  int64_t cap() const { return cap_; }

 private:
  std::unique_ptr<int64_t[]> keys_;
  std::unique_ptr<uint8_t[]> used_;
  int64_t cap_ = 0;
  uint64_t mask_ = 0;
  int64_t count_ = 0;
};

}  // namespace quenlo::mesh
