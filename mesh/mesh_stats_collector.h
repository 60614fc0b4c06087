// Streaming statistics of a model of any size: bounds, volume, surface
// area, degenerate triangles and the closed and oriented verdict.
//
// Volume and area are summed in double relative to the first corner seen,
// so they do not lose precision far from the coordinate origin. The verdict
// is taken at the first stats() call and cached; the edge storage is
// released then, and triangles fed afterwards are outside the contract.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "mesh/edge_counter.h"
#include "mesh/mesh.h"
#include "mesh/triangle_sink.h"

namespace quenlo::mesh {

class MeshBuilder;

class MeshStatsCollector final : public TriangleSink {
 public:
  // A limit of 0 or less switches the closed check off from the start.
  explicit MeshStatsCollector(int64_t closedCheckMaxTriangles);
  MeshStatsCollector(const MeshStatsCollector&) = delete;
  MeshStatsCollector& operator=(const MeshStatsCollector&) = delete;

  // Passes the hint to the edge counter only.
  void expectTriangles(int64_t count) override;
  // The colour is ignored. Same as addMeasures, then addEdges.
  void triangle(Vec3 p, Vec3 q, Vec3 r, uint32_t argb) override;

  // The two independent halves of triangle(), for a loader that runs them
  // on two threads: each must see every triangle in the same order.
  // Bounds, volume, area and degenerate count:
  void addMeasures(Vec3 p, Vec3 q, Vec3 r);
  // The closed and oriented check:
  void addEdges(Vec3 p, Vec3 q, Vec3 r) { edges_.addTriangle(p, q, r); }

  // (lo, hi), or Bounds::empty before the first triangle.
  Bounds bounds() const;
  double surfaceArea() const { return area2_ * 0.5; }
  int64_t triangleCount() const { return triangleCount_; }
  int64_t degenerateCount() const { return degenerateCount_; }

  // The record of everything fed so far. The closed and oriented verdict is
  // taken once and cached; with no triangle both flags are absent.
  MeshStats stats(int64_t objectCount);
  // The same, taking the verdict through the cancellable finish: throws
  // MeshLoadError::cancelled() when isCancelled answers true.
  MeshStats stats(int64_t objectCount, const std::function<bool()>& isCancelled);

  // Statistics of a whole mesh: a fresh collector fed every triangle (hint
  // first).
  static MeshStats of(const Mesh& mesh, int64_t objectCount, int64_t closedCheckMaxTriangles);

 private:
  MeshStats assemble(int64_t objectCount) const;

  EdgeCounter edges_;
  bool closedChecked_ = false;
  std::optional<bool> closed_;
  std::optional<bool> oriented_;
  double originX_ = 0, originY_ = 0, originZ_ = 0;
  double volume6_ = 0;
  double area2_ = 0;
  Vec3 lo_{Bounds::kInf, Bounds::kInf, Bounds::kInf};
  Vec3 hi_{-Bounds::kInf, -Bounds::kInf, -Bounds::kInf};
  int64_t triangleCount_ = 0;
  int64_t degenerateCount_ = 0;
};

// The two halves of a collector's triangle() as sinks of their own, for
// feeding them on two threads. Neither owns the collector.
class StatsMeasuresSink final : public TriangleSink {
 public:
  explicit StatsMeasuresSink(MeshStatsCollector& stats) : stats_(stats) {}
  void triangle(Vec3 p, Vec3 q, Vec3 r, uint32_t) override { stats_.addMeasures(p, q, r); }

 private:
  MeshStatsCollector& stats_;
};

class StatsEdgesSink final : public TriangleSink {
 public:
  explicit StatsEdgesSink(MeshStatsCollector& stats) : stats_(stats) {}
  void triangle(Vec3 p, Vec3 q, Vec3 r, uint32_t) override { stats_.addEdges(p, q, r); }

 private:
  MeshStatsCollector& stats_;
};

// Fans each triangle out to the statistics first and then to the builder;
// the hint goes to the statistics' edge counter first, then to the builder.
// Neither is owned; both must outlive the sink.
class LoadSink final : public TriangleSink {
 public:
  LoadSink(MeshStatsCollector& stats, MeshBuilder& builder) : stats(stats), builder(builder) {}

  void expectTriangles(int64_t count) override;
  void triangle(Vec3 p, Vec3 q, Vec3 r, uint32_t argb) override;

  MeshStatsCollector& stats;
  MeshBuilder& builder;
};

}  // namespace quenlo::mesh
