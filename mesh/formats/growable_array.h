// A growable array of plain values (floats, colours) for the readers'
// vertex tables.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "mesh/memory.h"

namespace quenlo::mesh {

// A growable array of plain values on malloc/realloc: growing a large block
// moves its pages instead of copying and faulting them in again, which
// dominates the cost of a vector's growth for million-vertex models.
template <typename T>
class GrowableArray {
  static_assert(std::is_trivially_copyable_v<T>);
 public:
  GrowableArray() = default;
  GrowableArray(const GrowableArray&) = delete;
  GrowableArray& operator=(const GrowableArray&) = delete;
  ~GrowableArray() { std::free(data_); }

  void reserve(size_t n) {
    if (n <= capacity_) return;
    passLargeAllocation(int64_t(n * sizeof(T)));
    T* grown = static_cast<T*>(std::realloc(data_, n * sizeof(T)));
    if (grown == nullptr) throw std::bad_alloc();
    data_ = grown;
    // Huge pages for the part not yet touched. The advice reads no byte, but
    // GCC takes any const pointer argument for a read of fresh memory.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    adviseHugePages(grown + size_, (n - size_) * sizeof(T));
#pragma GCC diagnostic pop
    capacity_ = n;
  }
  // Appends `count` copies of `value`.
  void append(size_t count, T value) {
    room(size_ + count);
    std::fill_n(data_ + size_, count, value);
    size_ += count;
  }
  // Sets the size to `n` (n <= capacity); new values are left unset.
  void resizeWithinCapacity(size_t n) { size_ = n; }
  void push_back(T value) {
    if (size_ == capacity_) room(size_ + 1);
    data_[size_++] = value;
  }
  void room(size_t wanted) {
    if (wanted > capacity_) {
      reserve(size_t(grownCapacity(int64_t(capacity_), int64_t(wanted), sizeof(T))));
    }
  }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace quenlo::mesh
