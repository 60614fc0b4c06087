/*
 * Implements the hash map and the set on parallel arrays of keys, occupied flags and, for the map,
 * values. A lookup or insertion hashes the key to a slot and steps forward, wrapping at the end,
 * until it meets the key or a free slot. Growing beyond three quarters full keeps free slots in
 * the table, without which a search for an absent key would not end.
 */
#include "mesh/long_int_map.h"

#include <new>
#include <utility>

#include "mesh/memory.h"
#include "mesh/precondition.h"
#include "mesh/vertex_key.h"

namespace quenlo::mesh {

namespace {

constexpr int64_t mapSlotBytes = 13;  // key 8 + value 4 + flag 1
constexpr int64_t setSlotBytes = 9;   // key 8 + flag 1
constexpr int64_t maxCapacityCount = (int64_t{1} << 61) - 1;

// new T[n] that reports a failed allocation as MemoryPressure.
template <typename T>
std::unique_ptr<T[]> allocateSlots(int64_t n, bool zeroed) {
  try {
    // The parentheses zero the array. Flags need that, as zero means free; keys and values are
    // read only where the flag is set, so they can stay uninitialised.
    if (zeroed) return std::unique_ptr<T[]>(new T[static_cast<size_t>(n)]());
    return std::unique_ptr<T[]>(new T[static_cast<size_t>(n)]);
  } catch (const std::bad_alloc&) {
    throw MemoryPressure(availableMemoryBytes());
  }
}

inline uint64_t slotOf(int64_t key, uint64_t mask) {
  return mixKey(static_cast<uint64_t>(key)) & mask;
}

}  // namespace

// For n = 12 the wanted size is 4 * 12 / 3 + 1 = 17, giving 32 slots; for n = 100 it is 134,
// giving 256. A set is also counted at the map's 13 bytes per slot here.
int64_t hashTableCapacity(int64_t n) {
  QUENLO_PRECONDITION(n <= maxCapacityCount);
  int64_t slots;
  if (n < 12) {
    slots = 16;
  } else if (n > 805'306'367) {
    slots = int64_t{1} << 30;
  } else {
    const int64_t wanted = (4 * n) / 3 + 1;
    slots = 32;
    while (slots < wanted) slots *= 2;
  }
  passLargeAllocation(slots * mapSlotBytes);
  return slots;
}

// ---- LongIntMap ----

LongIntMap::LongIntMap(int64_t capacity) {
  cap_ = hashTableCapacity(capacity);
  mask_ = static_cast<uint64_t>(cap_ - 1);
  keys_ = allocateSlots<int64_t>(cap_, false);
  values_ = allocateSlots<int32_t>(cap_, false);
  used_ = allocateSlots<uint8_t>(cap_, true);
}

int32_t LongIntMap::findOrInsert(int64_t key, int32_t value) {
  uint64_t slot = slotOf(key, mask_);
  // The first free slot proves the key absent, since no removal can leave a gap in a run.
  while (used_[slot]) {
    if (keys_[slot] == key) return values_[slot];
    slot = (slot + 1) & mask_;
  }
  used_[slot] = 1;
  keys_[slot] = key;
  values_[slot] = value;
  ++count_;
  // With 16 slots the 12th entry still fits (48 > 48 is false) and the 13th doubles the table to
  // 32.
  if (count_ * 4 > cap_ * 3) grow();
  return value;
}

std::optional<int32_t> LongIntMap::find(int64_t key) const {
  uint64_t slot = slotOf(key, mask_);
  while (used_[slot]) {
    if (keys_[slot] == key) return values_[slot];
    slot = (slot + 1) & mask_;
  }
  return std::nullopt;
}

void LongIntMap::grow() {
  const int64_t newCap = cap_ * 2;
  passLargeAllocation(newCap * mapSlotBytes);
  // Built beside the old arrays, which stay in place if an allocation throws.
  auto keys = allocateSlots<int64_t>(newCap, false);
  auto values = allocateSlots<int32_t>(newCap, false);
  auto used = allocateSlots<uint8_t>(newCap, true);
  const uint64_t mask = static_cast<uint64_t>(newCap - 1);
  for (int64_t i = 0; i < cap_; ++i) {
    if (!used_[i]) continue;
    uint64_t slot = slotOf(keys_[i], mask);
    while (used[slot]) slot = (slot + 1) & mask;
    used[slot] = 1;
    keys[slot] = keys_[i];
    values[slot] = values_[i];
  }
  keys_ = std::move(keys);
  values_ = std::move(values);
  used_ = std::move(used);
  cap_ = newCap;
  mask_ = mask;
}

// ---- LongSet ----

LongSet::LongSet(int64_t capacity) {
  cap_ = hashTableCapacity(capacity);
  mask_ = static_cast<uint64_t>(cap_ - 1);
  keys_ = allocateSlots<int64_t>(cap_, false);
  used_ = allocateSlots<uint8_t>(cap_, true);
}

bool LongSet::insert(int64_t key) {
  uint64_t slot = slotOf(key, mask_);
  while (used_[slot]) {
    if (keys_[slot] == key) return false;
    slot = (slot + 1) & mask_;
  }
  used_[slot] = 1;
  keys_[slot] = key;
  ++count_;
  if (count_ * 4 > cap_ * 3) grow();
  return true;
}

bool LongSet::contains(int64_t key) const {
  uint64_t slot = slotOf(key, mask_);
  while (used_[slot]) {
    if (keys_[slot] == key) return true;
    slot = (slot + 1) & mask_;
  }
  return false;
}

void LongSet::grow() {
  const int64_t newCap = cap_ * 2;
  passLargeAllocation(newCap * setSlotBytes);
  auto keys = allocateSlots<int64_t>(newCap, false);
  auto used = allocateSlots<uint8_t>(newCap, true);
  const uint64_t mask = static_cast<uint64_t>(newCap - 1);
  for (int64_t i = 0; i < cap_; ++i) {
    if (!used_[i]) continue;
    // The wider mask can send a key to another slot, so each is placed afresh. The keys are
    // distinct, so checking the flags is enough.
    uint64_t slot = slotOf(keys_[i], mask);
    while (used[slot]) slot = (slot + 1) & mask;
    used[slot] = 1;
    keys[slot] = keys_[i];
  }
  keys_ = std::move(keys);
  used_ = std::move(used);
  cap_ = newCap;
  mask_ = mask;
}

}  // namespace quenlo::mesh
