// Test helper for the STL readers: a triangle sink that keeps the corners,
// the colours and the announced counts it was given, each in its own list.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "mesh/triangle_sink.h"

namespace quenlo::mesh::testing {

class RecordingSink final : public TriangleSink {
 public:
  void triangle(Vec3 p, Vec3 q, Vec3 r, uint32_t argb) override {
    corners.push_back({p, q, r});
    colors.push_back(argb);
  }
  void expectTriangles(int64_t count) override { expected.push_back(count); }
  std::vector<std::array<Vec3, 3>> corners;
  std::vector<uint32_t> colors;
  std::vector<int64_t> expected;
};

}  // namespace quenlo::mesh::testing
