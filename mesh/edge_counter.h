// The closed and oriented check of a triangle soup.
//
// Corners are identified by vertexHash (mesh/vertex_key.h), edges by a 64-bit
// key of their two corner hashes. While triangles stream past, each directed
// edge is appended to one of 256 buckets chosen by the key's top byte; the
// finish sorts each bucket once and walks it: every edge must occur exactly
// twice (closed), in opposite directions (oriented). Memory is about 8 bytes
// per edge entry, three entries per triangle.
//
// More triangles than the limit abandon the check: no verdict. Owned and fed
// by MeshStatsCollector; not thread-safe. A large finish sorts the buckets
// on up to four threads (LoadThreads::limit() allowing); the verdict is the
// same on any number.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "mesh/vec3.h"

namespace quenlo::mesh {

struct EdgeVerdict {
  bool isClosed = false;
  std::optional<bool> isOriented;  // absent when not closed

  friend bool operator==(const EdgeVerdict&, const EdgeVerdict&) = default;
};

// Sorts `count` edge entries ascending as unsigned numbers. Above 63 entries
// it is a least-significant-digit radix sort on the low seven bytes (the top
// byte must be the same for all entries, as within one bucket), using
// `scratch` (room for `count` entries); otherwise a comparison sort.
void sortEdgeEntries(uint64_t* entries, int64_t count, uint64_t* scratch);

class EdgeCounter final {
 public:
  static constexpr int bucketCount = 256;

  // A limit of 0 or less abandons the check from the start.
  explicit EdgeCounter(int64_t maxTriangles);
  ~EdgeCounter();
  EdgeCounter(const EdgeCounter&) = delete;
  EdgeCounter& operator=(const EdgeCounter&) = delete;

  // Advance hint of the triangle count. Ignored when abandoned, finished,
  // after the first triangle, once buckets exist, or when negative. A count
  // above the limit abandons the check; otherwise every bucket is sized for
  // the count's edges with one eighth to spare (a count too large to
  // reserve for is ignored).
  void expectTriangles(int64_t count);

  // Counts the triangle against the limit and records its three directed
  // edges p->q, q->r, r->p. A triangle with two corners of equal hash adds
  // no edge. Ignored once abandoned or finished.
  void addTriangle(Vec3 p, Vec3 q, Vec3 r);

  // The verdict, or nothing when the check was abandoned. Releases the
  // buckets; later calls return the same verdict.
  std::optional<EdgeVerdict> finish();

  // The same, polling `isCancelled` before each bucket position; a true
  // answer raises MeshLoadError cancelled and keeps the buckets, so the
  // finish can be asked again.
  std::optional<EdgeVerdict> finish(const std::function<bool()>& isCancelled);

  int64_t maxTriangles() const { return maxTriangles_; }
  int64_t triangles() const { return triangles_; }
  bool abandoned() const { return abandoned_; }
  bool hasBuckets() const { return hasBuckets_; }
  int64_t bucketSize(int bucket) const { return sizes_[bucket]; }
  int64_t bucketCapacity(int bucket) const { return capacities_[bucket]; }

 private:
  void allocateBuckets(int64_t entriesEach);
  void releaseBuckets();
  bool inSlab(const uint64_t* block) const;
  void append(uint64_t entry);
  std::optional<EdgeVerdict> finishBuckets(const std::function<bool()>* isCancelled);
  struct BucketWalk;
  void walkBuckets(BucketWalk& walk, int64_t scratchEntries, const std::function<bool()>* isCancelled);

  int64_t maxTriangles_ = 0;
  // Each bucket starts in one shared slab; a grown bucket owns its block.
  std::array<uint64_t*, bucketCount> buckets_{};
  uint64_t* slab_ = nullptr;
  uint64_t* slabEnd_ = nullptr;
  void* slabMapping_ = nullptr;  // set when the slab is mapped rather than allocated
  size_t slabMappingBytes_ = 0;
  std::array<int64_t, bucketCount> sizes_{};
  std::array<int64_t, bucketCount> capacities_{};
  bool hasBuckets_ = false;
  int64_t triangles_ = 0;
  bool abandoned_ = false;
  bool finished_ = false;
  std::optional<EdgeVerdict> verdict_;
};

}  // namespace quenlo::mesh
