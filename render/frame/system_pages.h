// An allocator for the large arrays of the software rasterizer's frames and
// of the checks made after an upload: each array takes whole pages straight
// from the system and gives them back when it is freed.
//
// On a software rasterizer the process keeps freed heap for the next frame
// (see render_context.cpp), in every thread's arena, so megabytes of tables
// freed on a worker would stay resident for as long as the process runs.
// Pages never written stay unbacked, so reserving an upper bound costs only
// what is used.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <vector>

namespace quenlo::render {

template <class T>
struct SystemPages {
  using value_type = T;

  SystemPages() = default;
  template <class U>
  SystemPages(const SystemPages<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    void* p = mmap(nullptr, bytes(n), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept { munmap(p, bytes(n)); }

  template <class U>
  friend bool operator==(const SystemPages&, const SystemPages<U>&) noexcept {
    return true;
  }

 private:
  static std::size_t bytes(std::size_t n) { return n == 0 ? 1 : n * sizeof(T); }
};

template <class T>
using PageVector = std::vector<T, SystemPages<T>>;

}  // namespace quenlo::render
