#include "mesh/edge_counter.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "mesh/load_threads.h"
#include "mesh/mesh_load_error.h"
#include "mesh/vertex_key.h"

namespace quenlo::mesh {

namespace {

constexpr uint64_t goldenGamma = 0x9e3779b97f4a7c15ULL;
constexpr int64_t firstBucketEntries = 64;
// Buckets above this many entries are radix sorted.
constexpr int64_t comparisonSortMax = 63;
constexpr int radixPasses = 7;  // the low seven bytes; the top byte is the bucket
// The finish sorts on several threads from this many entries on, with at
// most this many threads.
constexpr int64_t parallelFinishEntries = 262'144;
constexpr int maxFinishThreads = 4;

// Entry of the directed edge from a corner hashed hu to one hashed hv (hu !=
// hv): the undirected key min * gamma + max (hashes ordered as signed 64-bit
// numbers), with bit 0 replaced by the direction (1 when hv < hu).
inline uint64_t edgeEntry(uint64_t hu, uint64_t hv) {
  const bool backward = static_cast<int64_t>(hv) < static_cast<int64_t>(hu);
  const uint64_t lo = backward ? hv : hu;
  const uint64_t hi = backward ? hu : hv;
  const uint64_t key = lo * goldenGamma + hi;
  return (key & ~uint64_t{1}) | static_cast<uint64_t>(backward);
}

// The first storage of all 256 buckets is one slab; above this size it is
// mapped on a 2 MiB boundary with transparent huge pages requested, so that
// the first touch of tens of megabytes of edge entries costs a few hundred
// page faults rather than one per 4 KiB.
constexpr size_t hugePageBytes = size_t{2} << 20;
constexpr size_t mappedSlabMinBytes = hugePageBytes;

// A block of edge entries that frees itself.
class EntryBlock {
 public:
  explicit EntryBlock(int64_t count) : data_(new uint64_t[static_cast<size_t>(count)]) {}
  ~EntryBlock() { delete[] data_; }
  EntryBlock(const EntryBlock&) = delete;
  EntryBlock& operator=(const EntryBlock&) = delete;
  uint64_t* get() const { return data_; }

 private:
  uint64_t* data_;
};

inline int bucketOf(uint64_t entry) { return static_cast<int>(entry >> 56); }

void insertionSort(uint64_t* a, int64_t n) {
  for (int64_t i = 1; i < n; ++i) {
    const uint64_t v = a[i];
    int64_t j = i;
    while (j > 0 && a[j - 1] > v) {
      a[j] = a[j - 1];
      --j;
    }
    a[j] = v;
  }
}

// Least-significant-digit radix sort on bytes 0..6. The digit histograms do
// not depend on the order of the entries, so all seven are counted in one
// pass; a byte that is the same for every entry needs no pass.
void radixSort(uint64_t* a, int64_t n, uint64_t* scratch) {
  int64_t counts[radixPasses][256];
  std::memset(counts, 0, sizeof counts);
  for (int64_t i = 0; i < n; ++i) {
    const uint64_t v = a[i];
    for (int d = 0; d < radixPasses; ++d) ++counts[d][(v >> (8 * d)) & 0xff];
  }
  uint64_t* src = a;
  uint64_t* dst = scratch;
  for (int d = 0; d < radixPasses; ++d) {
    const int shift = 8 * d;
    int64_t* count = counts[d];
    if (count[(src[0] >> shift) & 0xff] == n) continue;
    int64_t offset = 0;
    for (int digit = 0; digit < 256; ++digit) {
      const int64_t c = count[digit];
      count[digit] = offset;
      offset += c;
    }
    for (int64_t i = 0; i < n; ++i) {
      const uint64_t v = src[i];
      dst[count[(v >> shift) & 0xff]++] = v;
    }
    std::swap(src, dst);
  }
  if (src != a) std::memcpy(a, src, static_cast<size_t>(n) * sizeof(uint64_t));
}

}  // namespace

void sortEdgeEntries(uint64_t* entries, int64_t count, uint64_t* scratch) {
  if (count > comparisonSortMax) {
    radixSort(entries, count, scratch);
    return;
  }
  insertionSort(entries, count);
}

EdgeCounter::EdgeCounter(int64_t maxTriangles)
    : maxTriangles_(maxTriangles), abandoned_(maxTriangles <= 0) {}

EdgeCounter::~EdgeCounter() { releaseBuckets(); }

void EdgeCounter::allocateBuckets(int64_t entriesEach) {
  if (entriesEach > std::numeric_limits<int64_t>::max() / (bucketCount * int64_t{sizeof(uint64_t)})) {
    throw std::bad_alloc();
  }
  const size_t bytes = static_cast<size_t>(entriesEach) * bucketCount * sizeof(uint64_t);
  if (bytes < mappedSlabMinBytes) {
    slab_ = new uint64_t[static_cast<size_t>(entriesEach) * bucketCount];
  } else {
    const size_t mappingBytes = bytes + hugePageBytes;
    void* mapping = mmap(nullptr, mappingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    slabMapping_ = mapping;
    slabMappingBytes_ = mappingBytes;
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(mapping) + hugePageBytes - 1) & ~(hugePageBytes - 1);
    slab_ = reinterpret_cast<uint64_t*>(aligned);
    madvise(slab_, bytes, MADV_HUGEPAGE);  // a hint; ignored where unsupported
  }
  slabEnd_ = slab_ + static_cast<size_t>(entriesEach) * bucketCount;
  for (int b = 0; b < bucketCount; ++b) {
    buckets_[b] = slab_ + static_cast<size_t>(entriesEach) * b;
    capacities_[b] = entriesEach;
    sizes_[b] = 0;
  }
  hasBuckets_ = true;
}

bool EdgeCounter::inSlab(const uint64_t* block) const {
  const auto p = reinterpret_cast<uintptr_t>(block);
  return p >= reinterpret_cast<uintptr_t>(slab_) && p < reinterpret_cast<uintptr_t>(slabEnd_);
}

void EdgeCounter::releaseBuckets() {
  for (int b = 0; b < bucketCount; ++b) {
    if (!inSlab(buckets_[b])) delete[] buckets_[b];
    buckets_[b] = nullptr;
    capacities_[b] = 0;
    sizes_[b] = 0;
  }
  if (slabMapping_ != nullptr) {
    munmap(slabMapping_, slabMappingBytes_);
  } else {
    delete[] slab_;
  }
  slab_ = slabEnd_ = nullptr;
  slabMapping_ = nullptr;
  slabMappingBytes_ = 0;
  hasBuckets_ = false;
}

void EdgeCounter::expectTriangles(int64_t count) {
  if (abandoned_ || finished_ || triangles_ > 0 || hasBuckets_ || count < 0) return;
  if (count > maxTriangles_) {
    abandoned_ = true;
    return;
  }
  // ((3n / 256) * 9) / 8 + 16, with 3n / 256 formed without overflowing.
  const int64_t perBucket = 3 * (count / 256) + (3 * (count % 256)) / 256;
  try {
    allocateBuckets((perBucket * 9) / 8 + 16);
  } catch (const std::bad_alloc&) {
    // An announced count too large to reserve for is only a hint: the
    // buckets then start small and grow with the triangles that do arrive.
  }
}

inline void EdgeCounter::append(uint64_t entry) {
  const int b = bucketOf(entry);
  const int64_t size = sizes_[b];
  if (size == capacities_[b]) {
    const int64_t grown = size + size / 2 + 16;
    uint64_t* storage = new uint64_t[static_cast<size_t>(grown)];
    std::memcpy(storage, buckets_[b], static_cast<size_t>(size) * sizeof(uint64_t));
    if (!inSlab(buckets_[b])) delete[] buckets_[b];
    buckets_[b] = storage;
    capacities_[b] = grown;
  }
  buckets_[b][size] = entry;
  sizes_[b] = size + 1;
}

void EdgeCounter::addTriangle(Vec3 p, Vec3 q, Vec3 r) {
  if (abandoned_ || finished_) return;
  ++triangles_;
  if (triangles_ > maxTriangles_) {
    abandoned_ = true;
    releaseBuckets();
    return;
  }
  const uint64_t hp = vertexHash(p);
  const uint64_t hq = vertexHash(q);
  const uint64_t hr = vertexHash(r);
  if (hp == hq || hq == hr || hr == hp) return;
  if (!hasBuckets_) allocateBuckets(firstBucketEntries);
  append(edgeEntry(hp, hq));
  append(edgeEntry(hq, hr));
  append(edgeEntry(hr, hp));
}

std::optional<EdgeVerdict> EdgeCounter::finish() { return finishBuckets(nullptr); }

std::optional<EdgeVerdict> EdgeCounter::finish(const std::function<bool()>& isCancelled) {
  return finishBuckets(&isCancelled);
}

// Sorts and walks buckets until one shows an edge not met exactly twice.
// Buckets are independent, so several threads may share the work, each
// taking the next bucket from `next`; the verdict does not depend on which
// thread walks which bucket. Only the calling thread polls isCancelled
// (before each bucket it takes); a cancellation or an open edge sets `stop`.
struct EdgeCounter::BucketWalk {
  std::atomic<int> next{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> cancelled{false};
  std::atomic<bool> open{false};
  std::atomic<bool> misoriented{false};
};

void EdgeCounter::walkBuckets(BucketWalk& walk, int64_t scratchEntries,
                              const std::function<bool()>* isCancelled) {
  EntryBlock scratch(scratchEntries);
  while (!walk.stop.load(std::memory_order_relaxed)) {
    const int b = walk.next.fetch_add(1, std::memory_order_relaxed);
    if (b >= bucketCount) return;
    if (isCancelled != nullptr && *isCancelled && (*isCancelled)()) {
      walk.cancelled = true;
      walk.stop = true;
      return;
    }
    const int64_t n = sizes_[b];
    if (n == 0) continue;
    uint64_t* a = buckets_[b];
    sortEdgeEntries(a, n, scratch.get());
    // Runs of entries equal apart from the direction bit are one edge.
    for (int64_t i = 0; i < n;) {
      int64_t j = i + 1;
      while (j < n && (a[j] >> 1) == (a[i] >> 1)) ++j;
      if (j - i != 2) {
        walk.open = true;
        walk.stop = true;
        return;
      }
      if (a[i] == a[i + 1]) walk.misoriented.store(true, std::memory_order_relaxed);
      i = j;
    }
  }
}

std::optional<EdgeVerdict> EdgeCounter::finishBuckets(const std::function<bool()>* isCancelled) {
  if (abandoned_) return std::nullopt;
  if (finished_) return verdict_;
  if (!hasBuckets_) {
    finished_ = true;
    verdict_ = EdgeVerdict{true, true};
    return verdict_;
  }

  const int64_t largest = std::max<int64_t>(1, *std::max_element(sizes_.begin(), sizes_.end()));
  int64_t entries = 0;
  for (const int64_t n : sizes_) entries += n;
  // Helpers pay off only for a large sort.
  const int helpers = entries >= parallelFinishEntries
                          ? std::min(LoadThreads::limit(), maxFinishThreads) - 1
                          : 0;

  BucketWalk walk;
  std::vector<std::thread> threads;
  std::exception_ptr failure;
  try {
    for (int t = 0; t < helpers; ++t) {
      threads.emplace_back([this, &walk, largest] {
        try {
          walkBuckets(walk, largest, nullptr);
        } catch (const std::bad_alloc&) {
          // No scratch for this helper: it took no bucket, the others walk them.
        }
      });
    }
  } catch (...) {
    // Fewer helpers than wished (a thread could not be made): the walk
    // below still covers every bucket.
  }
  try {
    walkBuckets(walk, largest, isCancelled);
  } catch (...) {
    failure = std::current_exception();
    walk.stop = true;
  }
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
  // The buckets are kept, so that the finish can be asked again.
  if (walk.cancelled) throw MeshLoadError::cancelled();

  releaseBuckets();
  finished_ = true;
  verdict_ = walk.open ? EdgeVerdict{false, std::nullopt} : EdgeVerdict{true, !walk.misoriented};
  return verdict_;
}

}  // namespace quenlo::mesh
