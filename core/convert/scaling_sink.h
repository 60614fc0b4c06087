// Scales triangles on their way from a reader to the next sink, so that a
// conversion needs no second copy of the positions.
//
// Every corner component is widened to double, multiplied by `scale` and
// rounded back to the nearest float; the colour passes unchanged. An
// announced triangle count is passed on, so a builder behind it can size
// its storage exactly. One read, one thread.
#pragma once

#include <cstdint>

#include "mesh/triangle_sink.h"

namespace quenlo::core {

class ScalingSink final : public mesh::TriangleSink {
 public:
  ScalingSink(mesh::TriangleSink& target, double scale) : target(target), scale(scale) {}

  void triangle(mesh::Vec3 p, mesh::Vec3 q, mesh::Vec3 r, uint32_t argb) override;
  void expectTriangles(int64_t count) override { target.expectTriangles(count); }

  mesh::TriangleSink& target;
  double scale;
};

}  // namespace quenlo::core
