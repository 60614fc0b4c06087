// The immutable triangle soup shared by reference, and the records around it.
//
// Including this header brings in every mesh record: Vec3, ModelAxis, Ray,
// Bounds, MeshStats, LengthUnit, MeshFormat, noColor and the ARGB packing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "mesh/argb.h"
#include "mesh/bounds.h"
#include "mesh/length_unit.h"
#include "mesh/mesh_format.h"
#include "mesh/mesh_stats.h"
#include "mesh/ray.h"
#include "mesh/vec3.h"

namespace quenlo::mesh {

class TriangleSink;

// Positions hold 9 floats per triangle (corner 0 x y z, corner 1, corner 2);
// the array may be longer than 9 * triangleCount and every reader stops at
// the count. Colours, when present, hold at least triangleCount packed ARGB
// values, 0 meaning no colour of its own. `bounds` is supplied by the maker
// and never recomputed. Once made a mesh never changes, so it may be read
// from any thread; share it as std::shared_ptr<const Mesh>.
class Mesh {
 public:
  // Stops the process unless triangleCount >= 0, 9 * triangleCount does not
  // overflow and is <= positions.size(), and colours (when given) number at
  // least triangleCount.
  Mesh(std::vector<float> positions, int64_t triangleCount, Bounds bounds,
       std::optional<std::vector<uint32_t>> triangleColors = std::nullopt);

  static std::shared_ptr<const Mesh> make(
      std::vector<float> positions, int64_t triangleCount, Bounds bounds,
      std::optional<std::vector<uint32_t>> triangleColors = std::nullopt);

  const std::vector<float> positions;
  const int64_t triangleCount;
  const Bounds bounds;
  const std::optional<std::vector<uint32_t>> triangleColors;

  // The corner at positions[9t + 3c ... 9t + 3c + 2]; stops the process when
  // that reaches outside `positions`.
  Vec3 vertex(int64_t t, int64_t c) const;

  // True when some of the first triangleCount colours is non-zero.
  bool hasFileColors() const;

  // Calls sink.expectTriangles(triangleCount) once, then sink.triangle with
  // corners 0, 1, 2 of every triangle in order and its colour (0 without
  // colours).
  void forEachTriangle(TriangleSink& sink) const;
};

}  // namespace quenlo::mesh
