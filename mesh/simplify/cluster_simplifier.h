// Streaming mesh reduction by vertex clustering on a uniform grid.
//
// Every corner is snapped to the grid cell it falls in; the corners of one
// cell merge into one vertex at their mean position. A triangle whose corners
// land in fewer than three cells vanishes, and of several triangles on the
// same three clusters only the first stays (with its own winding and colour).
// When more than `budget` triangles are stored the grid is coarsened by 1.2
// and the clusters are merged again, until at most 0.8 x budget remain; a
// step that would leave no triangle at all keeps the grid and the first
// 0.8 x budget stored triangles instead (when that is at least one).
//
// Input: triangles in model units through TriangleSink, after construction
// with the model's box and total surface area. Output: makeMesh(), a Mesh of
// at most `budget` triangles. The source is never held; memory is one
// key-table entry, three float sums and a count per cluster, and three
// cluster numbers, a set entry and maybe a colour per stored triangle.
//
// Keys pack three 21-bit fields (bits 0-20, 21-41, 42-62): cell indices
// x, y, z, or the sorted cluster numbers of a triangle. The cluster count is
// checked after every triangle and coarsened once it reaches
// maxClustersBeforeCoarsening, so three new clusters can never push a
// cluster number past the 21-bit field.
//
// The first cell assumes that surfaces do not overlap. A model of many
// coincident copies breaks that assumption and would reduce to (almost)
// nothing; reduceRefining() then reduces again on grids bounded by the
// model's extent, so that a model with triangles always draws.
//
// One caller at a time; no threads, no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "mesh/long_int_map.h"
#include "mesh/mesh.h"
#include "mesh/mesh_load_error.h"
#include "mesh/triangle_sink.h"

namespace quenlo::mesh {

class ClusterSimplifier final : public TriangleSink {
 public:
  // Largest cell index on an axis (the 21-bit field's maximum).
  static constexpr int64_t maxCellIndex = 2'097'151;
  // A cluster count at which the grid is coarsened before the next triangle.
  static constexpr int64_t maxClustersBeforeCoarsening = 2'097'149;
  // Triangles offered between two cancellation polls.
  static constexpr int64_t cancellationInterval = 4096;

  // Cells along the largest extent at least, on a refined first grid.
  static constexpr double refinedCellsPerExtent = 4096;

  // How the first cell is chosen.
  enum class FirstGrid {
    byArea,     // sqrt(3 A / (0.85 budget))
    refined,    // that, but at most the largest extent / refinedCellsPerExtent
    finest,     // the smallest cell the 21-bit index fields allow
  };

  // budget >= 1 (checked). The grid starts at boxMin; its first cell size is
  // chosen by `firstGrid`, raised so that no coordinate inside the box gets
  // an index above 2,097,150. Throws MemoryPressure when the two hash tables
  // cannot be allocated.
  ClusterSimplifier(int64_t budget, std::function<bool()> isCancelled, Vec3 boxMin, Vec3 boxMax,
                    double surfaceArea, FirstGrid firstGrid = FirstGrid::byArea);

  // Takes one triangle (add). Never throws: the first error is stored in
  // failure() and every later triangle is ignored.
  void triangle(Vec3 p, Vec3 q, Vec3 r, uint32_t argb) override;

  // Throwing intake of one triangle: polls isCancelled every
  // cancellationInterval calls (MeshLoadError::cancelled), clusters the
  // corners, stores the triangle unless it collapsed or repeats a stored
  // triple, and coarsens when needed. Afterwards at most `budget` triangles
  // are stored.
  void add(Vec3 p, Vec3 q, Vec3 r, uint32_t argb);

  // The first error stored by triangle(), if any.
  const std::optional<MeshLoadError>& failure() const { return failure_; }

  // Throws the stored failure; otherwise returns the reduced mesh (bounds of
  // its corners, colours when a coloured triangle was stored) and releases
  // the tables. Called once.
  std::shared_ptr<const Mesh> makeMesh();

  // Whether a reduction that stored `stored` triangles of `offered` left far
  // fewer than the budget allows: fewer than 1/16 of min(budget, offered).
  static bool isStarved(int64_t stored, int64_t offered, int64_t budget);

  // Current state, for callers that watch the reduction.
  double cellSize() const { return cell_; }
  int64_t clusterCount() const { return static_cast<int64_t>(counts_.size()); }
  int64_t storedTriangleCount() const { return static_cast<int64_t>(tris_.size() / 3); }
  int64_t coarsenings() const { return coarsenings_; }

 private:
  // Merges the clusters on a grid 1.2 times coarser, re-maps the stored
  // triangles, and repeats until at most 0.8 x budget triangles and fewer
  // than maxClustersBeforeCoarsening clusters remain.
  void coarsen();
  int64_t cellIndex(double offset) const;
  // The cluster of a cell key, creating an empty one for a new cell.
  int32_t clusterOf(int64_t key);
  void clearCellCache();
  // Keeps the first `count` stored triangles and drops the others.
  void keepFirstStored(size_t count);

  // A small direct-mapped cache in front of cellMap: neighbouring corners of
  // a stream share cells, so most lookups end here. It only remembers answers
  // the table gave (entries are never removed) and is cleared whenever the
  // table is rebuilt.
  static constexpr int cacheBits = 12;
  struct CellCacheEntry {
    int64_t key = -1;
    int32_t cluster = 0;
  };

  double ox_, oy_, oz_;
  double extent_;
  int64_t budget_;
  std::function<bool()> isCancelled_;
  double cell_;
  double inv_;
  LongIntMap cellMap_;
  std::vector<float> sums_;     // 3 per cluster: offsets from the origin
  std::vector<int32_t> counts_;  // 1 per cluster
  std::vector<int32_t> tris_;    // 3 cluster numbers per stored triangle
  std::optional<std::vector<uint32_t>> colors_;
  LongSet triSet_;
  std::vector<CellCacheEntry> cellCache_;
  int64_t calls_ = 0;
  int64_t coarsenings_ = 0;
  std::optional<MeshLoadError> failure_;
};

// Offers the model's triangles to the simplifier it is given; returns the
// number offered. Throws to end the reduction.
using ReductionPass = std::function<int64_t(ClusterSimplifier&)>;

// Reduces through `pass` into a ClusterSimplifier of the first grid by area;
// when that leaves a starved result (isStarved) while triangles were
// offered, reduces again on a refined first grid, and when that leaves no
// triangle, once more on the finest. Returns the first result that is not
// starved, else the last non-empty one; a mesh without triangles only when
// no grid leaves one.
std::shared_ptr<const Mesh> reduceRefining(int64_t budget, const std::function<bool()>& isCancelled, Vec3 boxMin,
                                           Vec3 boxMax, double surfaceArea, const ReductionPass& pass);

}  // namespace quenlo::mesh
