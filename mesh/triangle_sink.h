// The interface through which readers, scene emitters and mesh replay
// deliver triangles, plus the two trivial sinks.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "mesh/vec3.h"

namespace quenlo::mesh {

class TriangleSink {
 public:
  virtual ~TriangleSink() = default;

  // Three corners in winding order and a packed ARGB colour (0 = none).
  virtual void triangle(Vec3 p, Vec3 q, Vec3 r, uint32_t argb) = 0;

  // Advance hint, given before the first triangle when the source knows or
  // estimates the count. Sinks work whether or not it comes and whether or
  // not it is exact. Does nothing by default.
  virtual void expectTriangles(int64_t count) { (void)count; }
};

// Discards everything.
class NullSink final : public TriangleSink {
 public:
  void triangle(Vec3, Vec3, Vec3, uint32_t) override {}
};

// Forwards every call to each listed sink, in list order. The sinks are not
// owned and must outlive the tee.
class TeeSink final : public TriangleSink {
 public:
  TeeSink() = default;
  explicit TeeSink(std::vector<TriangleSink*> sinks) : sinks(std::move(sinks)) {}

  void triangle(Vec3 p, Vec3 q, Vec3 r, uint32_t argb) override {
    for (TriangleSink* sink : sinks) sink->triangle(p, q, r, argb);
  }
  void expectTriangles(int64_t count) override {
    for (TriangleSink* sink : sinks) sink->expectTriangles(count);
  }

  std::vector<TriangleSink*> sinks;
};

namespace TriangleSinks {

// A TeeSink over the given sinks in order; with no sinks it drops everything.
template <typename... Sinks>
TeeSink tee(Sinks&... sinks) {
  return TeeSink(std::vector<TriangleSink*>{static_cast<TriangleSink*>(&sinks)...});
}

}  // namespace TriangleSinks

}  // namespace quenlo::mesh
