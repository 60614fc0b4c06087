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

// Storage of large growable arrays. Blocks of 4 MiB and more are mapped
// directly, marked for transparent huge pages as a whole and grown in place
// by remapping, so that growth neither copies the elements nor holds the old
// and the new block at once; smaller ones live on malloc/realloc.
namespace model_array {
// Returns storage of `bytes` holding the first `keep` bytes of `old`
// (`oldBytes` long, possibly null), which is released. Throws std::bad_alloc.
void* regrow(void* old, size_t oldBytes, size_t keep, size_t bytes);
void release(void* p, size_t bytes) noexcept;
}  // namespace model_array

// A growable array of plain values on model_array storage: growing a large
// block moves its pages instead of copying and faulting them in again, which
// dominates the cost of a vector's growth for million-vertex models.
template <typename T>
class GrowableArray {
  static_assert(std::is_trivially_copyable_v<T>);
 public:
  GrowableArray() = default;
  GrowableArray(const GrowableArray&) = delete;
  GrowableArray& operator=(const GrowableArray&) = delete;
  ~GrowableArray() { model_array::release(data_, capacity_ * sizeof(T)); }

  void reserve(size_t n) {
    if (n <= capacity_) return;
    data_ = static_cast<T*>(model_array::regrow(data_, capacity_ * sizeof(T), size_ * sizeof(T), n * sizeof(T)));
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
