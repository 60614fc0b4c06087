/*
 * Reduces a stream of triangles to a bounded mesh by merging corners that share a grid cell. add()
 * turns each corner into a cluster number through clusterOf(), adds its offset to that cluster's
 * sum and stores the triangle as three cluster numbers. When a limit is reached, coarsen()
 * rebuilds clusters and triangles together, because tris_, sums_, counts_, cellMap_ and the cache
 * must agree on one numbering. makeMesh() turns the sums into positions and empties the tables, so
 * it comes last. reduceRefining() repeats the whole process on finer first grids when too little
 * is left.
 */
#include "mesh/simplify/cluster_simplifier.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "mesh/memory.h"
#include "mesh/precondition.h"

namespace quenlo::mesh {

namespace {

constexpr int64_t maxTableEntries = 1'048'576;
constexpr int fieldBits = 21;

// Makes room for `extra` more elements, growing by the shared rule
// max(needed, old + old / 2 + 16).
template <typename T>
void reserveFor(std::vector<T>& v, size_t extra) {
  const size_t needed = v.size() + extra;
  if (needed <= v.capacity()) return;
  v.reserve(static_cast<size_t>(grownCapacity(static_cast<int64_t>(v.capacity()),
                                               static_cast<int64_t>(needed),
                                               static_cast<int64_t>(sizeof(T)))));
}

// Three 21-bit fields: a | b << 21 | c << 42.
inline int64_t packKey(int64_t a, int64_t b, int64_t c) {
  // Each field must lie in 0 to 2,097,151, or its bits spill into the next one. The result uses 63
  // bits and so is never negative. Example: (1, 2, 0) gives 1 + 2 * 2,097,152 = 4,194,305.
  return a | (b << fieldBits) | (c << (2 * fieldBits));
}

// Key of a triangle's cluster triple: the three numbers sorted.
inline int64_t triangleKey(int32_t a, int32_t b, int32_t c) {
  // Three swaps sort any order: (7, 2, 5) becomes (2, 7, 5), then (2, 5, 7). Triangles that differ
  // only in winding or first corner thus share a key.
  if (a > b) std::swap(a, b);
  if (b > c) std::swap(b, c);
  if (a > b) std::swap(a, b);
  return packKey(a, b, c);
}

// Slot of a key in a cache of 2^cacheBits entries (Fibonacci hashing).
template <int bits>
inline size_t cacheSlot(int64_t key) {
  return static_cast<size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ULL) >> (64 - bits));
}

inline bool collapsed(int32_t a, int32_t b, int32_t c) { return a == b || b == c || a == c; }

// Corner counts saturate instead of overflowing their 32-bit slot.
inline int32_t addCounts(int32_t a, int32_t b) {
  const int64_t sum = int64_t{a} + b;
  return sum > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                   : static_cast<int32_t>(sum);
}

}  // namespace

ClusterSimplifier::ClusterSimplifier(int64_t budget, std::function<bool()> isCancelled, Vec3 boxMin,
                                     Vec3 boxMax, double surfaceArea, FirstGrid firstGrid)
    : ox_(boxMin.x),
      oy_(boxMin.y),
      oz_(boxMin.z),
      extent_(Bounds(boxMin, boxMax).maxExtent()),
      budget_(budget),
      isCancelled_(std::move(isCancelled)),
      cellMap_(std::min(budget, maxTableEntries)),
      triSet_(std::min(budget, maxTableEntries)) {
  QUENLO_PRECONDITION(budget >= 1);
  // Solves 3 * area / c0² = 0.85 * budget for c0, which leaves 15 % of the budget spare. With area
  // 170 and budget 600 both products are 510, so c0 is 1.
  double c0 = std::sqrt(surfaceArea * 3 / (static_cast<double>(budget) * 0.85));
  if (firstGrid == FirstGrid::refined && extent_ > 0 && std::isfinite(extent_))
    c0 = std::min(c0, extent_ / refinedCellsPerExtent);
  if (firstGrid == FirstGrid::finest) c0 = 0;
  // Smallest usable cell: an offset equal to the full extent lands on index 2,097,150, one below
  // maxCellIndex.
  const double c1 = extent_ / 2'097'150.0;
  // A c0 that is not a number fails the comparison and gives c1.
  cell_ = c1 <= c0 ? c0 : c1;
  // The negated test also catches NaN. A box without extent and without area gives 0 here and ends
  // with a cell of 1.
  if (!(cell_ > 0) || std::isinf(cell_)) {
    cell_ = extent_ > 0 && std::isfinite(extent_) ? extent_ / 1000 : 1;
  }
  inv_ = 1 / cell_;
  sums_.reserve(3072);
  counts_.reserve(1024);
  tris_.reserve(3072);
  clearCellCache();
}

bool ClusterSimplifier::isStarved(int64_t stored, int64_t offered, int64_t budget) {
  // With budget 1000 and 500,000 offered the limit is 1000 / 16 = 62, so 61 stored triangles are
  // starved and 62 are not. Below 16 the quotient is 0, and only the second test can report an
  // empty result.
  return stored < std::min(budget, offered) / 16 || (stored == 0 && offered > 0);
}

std::shared_ptr<const Mesh> reduceRefining(int64_t budget, const std::function<bool()>& isCancelled, Vec3 boxMin,
                                           Vec3 boxMax, double surfaceArea, const ReductionPass& pass) {
  using Grid = ClusterSimplifier::FirstGrid;
  std::shared_ptr<const Mesh> result;
  for (Grid grid : {Grid::byArea, Grid::refined, Grid::finest}) {
    // Every round starts with an empty simplifier, so pass must be able to offer the whole model
    // again.
    ClusterSimplifier simplifier(budget, isCancelled, boxMin, boxMax, surfaceArea, grid);
    const int64_t offered = pass(simplifier);
    std::shared_ptr<const Mesh> mesh = simplifier.makeMesh();
    if (offered == 0) return mesh;
    // An empty mesh never replaces an earlier one. A starved but non-empty first result therefore
    // survives an empty refined round and is returned then; the finest grid runs only when both
    // earlier rounds left no triangle.
    if (mesh->triangleCount > 0 || !result) result = std::move(mesh);
    if (result->triangleCount > 0 &&
        (grid != Grid::byArea || !ClusterSimplifier::isStarved(result->triangleCount, offered, budget)))
      return result;
  }
  return result;
}

void ClusterSimplifier::clearCellCache() {
  // Fresh entries hold key -1, which no packed key can equal, so an unused slot never counts as a
  // hit.
  cellCache_.assign(size_t{1} << cacheBits, CellCacheEntry{});
}

int32_t ClusterSimplifier::clusterOf(int64_t key) {
  CellCacheEntry& cached = cellCache_[cacheSlot<cacheBits>(key)];
  if (cached.key == key) return cached.cluster;
  // next is not yet the number of any cluster, so getting it back from findOrInsert() means the
  // cell is new and needs its sums and count.
  const auto next = static_cast<int32_t>(counts_.size());
  const int32_t n = cellMap_.findOrInsert(key, next);
  if (n == next) {
    reserveFor(sums_, 3);
    reserveFor(counts_, 1);
    sums_.insert(sums_.end(), {0.0f, 0.0f, 0.0f});
    counts_.push_back(0);
  }
  cached = {key, n};
  return n;
}

int64_t ClusterSimplifier::cellIndex(double offset) const {
  const double i = offset * inv_;
  // Written so that NaN goes to cell 0 along with negative offsets. The upper clamp has to come
  // before the cast, since converting a double that does not fit into an integer is undefined.
  if (!(i > 0)) return 0;
  if (i >= static_cast<double>(maxCellIndex)) return maxCellIndex;
  return static_cast<int64_t>(i);
}

void ClusterSimplifier::triangle(Vec3 p, Vec3 q, Vec3 r, uint32_t argb) {
  if (failure_) return;
  try {
    add(p, q, r, argb);
  } catch (...) {
    failure_ = MeshLoadError::fromCurrentException();
  }
}

void ClusterSimplifier::add(Vec3 p, Vec3 q, Vec3 r, uint32_t argb) {
  ++calls_;
  if (calls_ % cancellationInterval == 0 && isCancelled_ && isCancelled_()) {
    throw MeshLoadError::cancelled();
  }

  const Vec3 corners[3] = {p, q, r};
  int32_t cluster[3];
  for (int k = 0; k < 3; ++k) {
    // Clusters add up offsets from the box corner, not coordinates, so a model far from the origin
    // loses less precision in the float sums.
    const double dx = static_cast<double>(corners[k].x) - ox_;
    const double dy = static_cast<double>(corners[k].y) - oy_;
    const double dz = static_cast<double>(corners[k].z) - oz_;
    const int32_t n = clusterOf(packKey(cellIndex(dx), cellIndex(dy), cellIndex(dz)));
    sums_[3 * n] += static_cast<float>(dx);
    sums_[3 * n + 1] += static_cast<float>(dy);
    sums_[3 * n + 2] += static_cast<float>(dz);
    counts_[n] = addCounts(counts_[n], 1);
    cluster[k] = n;
  }

  // A collapsed triangle still moved its clusters' means; a repeated triple
  // keeps the first triangle stored on it.
  if (!collapsed(cluster[0], cluster[1], cluster[2]) &&
      triSet_.insert(triangleKey(cluster[0], cluster[1], cluster[2]))) {
    reserveFor(tris_, 3);
    tris_.insert(tris_.end(), {cluster[0], cluster[1], cluster[2]});
    // Colours are kept only from the first non-zero one on, with zeros filled in for the triangles
    // before it. If the fifth stored triangle is the first coloured one, four zeros are written
    // and its colour follows as the fifth entry.
    if (argb != 0 && !colors_) {
      const size_t stored = tris_.size() / 3;
      colors_.emplace();
      colors_->reserve(stored < 1024 ? 1024 : stored + 1);
      colors_->assign(stored - 1, 0);
    }
    if (colors_) {
      reserveFor(*colors_, 1);
      colors_->push_back(argb);
    }
  }

  // Checked after every triangle, stored or not: degenerate input adds
  // clusters without adding triangles.
  if (storedTriangleCount() > budget_ || clusterCount() >= maxClustersBeforeCoarsening) coarsen();
}

void ClusterSimplifier::coarsen() {
  for (;;) {
    if (isCancelled_ && isCancelled_()) throw MeshLoadError::cancelled();
    ++coarsenings_;
    cell_ *= 1.2;
    inv_ = 1 / cell_;

    // Merge the clusters: each one moves, with all its corners, into the
    // coarser cell of its mean. The origin is unchanged, so the mean offset
    // is used directly.
    const int64_t f = clusterCount();
    // The new tables are built beside the old ones, because the keepFirstStored() path below
    // returns with the old clusters still in use.
    LongIntMap map(std::max<int64_t>(33, f) / 2);
    std::vector<float> sums;
    sums.reserve(static_cast<size_t>(3 * f < 98 ? 48 : 3 * f / 2));
    std::vector<int32_t> counts;
    counts.reserve(static_cast<size_t>(std::max<int64_t>(33, f) / 2));
    std::vector<int32_t> renumber(static_cast<size_t>(f));
    for (int64_t i = 0; i < f; ++i) {
      const auto divisor = static_cast<float>(std::max(counts_[i], 1));
      const float mx = sums_[3 * i] / divisor;
      const float my = sums_[3 * i + 1] / divisor;
      const float mz = sums_[3 * i + 2] / divisor;
      // With the cell going from 1 to 1.2, means at 0.3 and 1.1 move from cells 0 and 1 into the
      // same cell 0, and their clusters merge.
      const int64_t key = packKey(cellIndex(mx), cellIndex(my), cellIndex(mz));
      const auto next = static_cast<int32_t>(counts.size());
      const int32_t n = map.findOrInsert(key, next);
      if (n == next) {
        reserveFor(sums, 3);
        reserveFor(counts, 1);
        sums.insert(sums.end(), {0.0f, 0.0f, 0.0f});
        counts.push_back(0);
      }
      // Adding sums and counts keeps the weight of every corner: a sum of 6 from 3 corners and a
      // sum of 4 from 1 corner give 10 / 4 = 2.5, not the 3 that averaging the two means would
      // give.
      sums[3 * n] += sums_[3 * i];
      sums[3 * n + 1] += sums_[3 * i + 1];
      sums[3 * n + 2] += sums_[3 * i + 2];
      counts[n] = addCounts(counts[n], counts_[i]);
      renumber[i] = n;
    }

    // Re-map the stored triangles in order; the first on a triple stays.
    const size_t oldTriangles = tris_.size() / 3;
    LongSet set(std::min(budget_, maxTableEntries));
    std::vector<int32_t> tris;
    tris.reserve(tris_.size());
    std::optional<std::vector<uint32_t>> colors;
    if (colors_) {
      colors.emplace();
      colors->reserve(oldTriangles + 16);
    }
    for (size_t t = 0; t < oldTriangles; ++t) {
      const int32_t a = renumber[tris_[3 * t]];
      const int32_t b = renumber[tris_[3 * t + 1]];
      const int32_t c = renumber[tris_[3 * t + 2]];
      // The collapse test comes first so that the key of a vanished triangle never enters the set.
      if (collapsed(a, b, c) || !set.insert(triangleKey(a, b, c))) continue;
      tris.insert(tris.end(), {a, b, c});
      if (colors) colors->push_back((*colors_)[t]);
    }

    // A coarser grid that would leave nothing of what is stored (thin
    // triangles that all collapse at once) is not taken while the current
    // one can still grow: the first triangles stored stay instead.
    const auto keepable = static_cast<size_t>(std::floor(static_cast<double>(budget_) * 0.8));
    // With budget 10 keepable is 8; with budget 1 it is 0, and the empty coarser grid is accepted.
    // It is also accepted when the cluster limit is reached, since dropping triangles would not
    // lower the cluster count.
    if (tris.empty() && oldTriangles > 0 && keepable > 0 && f < maxClustersBeforeCoarsening) {
      // Takes back the step, because the clusters that stay were made with the previous cell size.
      --coarsenings_;
      cell_ /= 1.2;
      inv_ = 1 / cell_;
      keepFirstStored(keepable);
      return;
    }

    cellMap_ = std::move(map);
    sums_ = std::move(sums);
    counts_ = std::move(counts);
    triSet_ = std::move(set);
    tris_ = std::move(tris);
    colors_ = std::move(colors);
    // The cached keys and cluster numbers belong to the old grid and would send corners to the
    // wrong clusters.
    clearCellCache();

    // Stopping at 0.8 leaves room before the next coarsening: with budget 1000 the 1001st triangle
    // starts it, and it repeats until at most 800 remain.
    const bool tooManyTriangles =
        static_cast<double>(storedTriangleCount()) > static_cast<double>(budget_) * 0.8;
    if (!tooManyTriangles && clusterCount() < maxClustersBeforeCoarsening) return;
  }
}

void ClusterSimplifier::keepFirstStored(size_t count) {
  const size_t kept = std::min(count, tris_.size() / 3);
  tris_.resize(3 * kept);
  if (colors_) colors_->resize(kept);
  // The set is rebuilt from the kept triangles so that a dropped triple can be stored again later.
  // Clusters stay even when no triangle uses them now; they reach the mesh only through tris_.
  LongSet set(std::min(budget_, maxTableEntries));
  for (size_t t = 0; t < kept; ++t) set.insert(triangleKey(tris_[3 * t], tris_[3 * t + 1], tris_[3 * t + 2]));
  triSet_ = std::move(set);
}

std::shared_ptr<const Mesh> ClusterSimplifier::makeMesh() {
  if (failure_) throw *failure_;

  // Lookups end here, so the tables are let go before the large position array is allocated.
  cellMap_ = LongIntMap(4);
  triSet_ = LongSet(4);
  std::vector<CellCacheEntry>().swap(cellCache_);

  // Cluster positions, written over the sums they come from.
  const int64_t f = clusterCount();
  const double origin[3] = {ox_, oy_, oz_};
  for (int64_t i = 0; i < f; ++i) {
    const auto divisor = static_cast<float>(std::max(counts_[i], 1));
    for (int k = 0; k < 3; ++k) {
      const float mean = sums_[3 * i + k] / divisor;
      sums_[3 * i + k] = static_cast<float>(static_cast<double>(mean) + origin[k]);
    }
  }
  const std::vector<float> clusterPositions = std::move(sums_);
  sums_ = {};
  std::vector<int32_t>().swap(counts_);

  const int64_t triangles = storedTriangleCount();
  // 36 bytes per triangle: three corners of three 4-byte floats, as corners are written out per
  // triangle and not shared.
  passLargeAllocation(triangles * 36);
  std::vector<float> positions;
  positions.reserve(static_cast<size_t>(9 * triangles));
  Vec3 lo = Bounds::empty.min;
  Vec3 hi = Bounds::empty.max;
  for (int64_t t = 0; t < triangles; ++t) {
    for (int c = 0; c < 3; ++c) {
      const float* src = &clusterPositions[3 * static_cast<size_t>(tris_[3 * t + c])];
      positions.insert(positions.end(), src, src + 3);
      const Vec3 v{src[0], src[1], src[2]};
      // The bounds grow from corners that are really written, so a cluster without a stored
      // triangle does not widen them.
      lo = minIgnoringNaN(lo, v);
      hi = maxIgnoringNaN(hi, v);
    }
  }

  std::optional<std::vector<uint32_t>> colors;
  if (colors_) {
    colors = std::move(*colors_);
    colors->resize(static_cast<size_t>(triangles));
  }
  colors_.reset();
  std::vector<int32_t>().swap(tris_);

  const Bounds bounds = triangles == 0 ? Bounds::empty : Bounds(lo, hi);
  return Mesh::make(std::move(positions), triangles, bounds, std::move(colors));
}

}  // namespace quenlo::mesh
