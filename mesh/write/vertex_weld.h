// Welding of a triangle soup into shared vertices, the checks every writer
// makes before encoding, and the colour material name of the OBJ, MTL and
// 3MF writers.
//
// Corners are told apart by vertexHash (mesh/vertex_key.h) alone: corners
// with bit-identical coordinates, or differing only in the sign of a zero,
// become one vertex; any other difference keeps them apart unless their keys
// collide, and then the later corner takes the earlier vertex. No tolerance.
// A triangle whose corners are not three distinct vertices has no area; it
// is kept or left out as the caller asks (CollapsedTriangles).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mesh/mesh.h"
#include "mesh/mesh_load_error.h"

namespace quenlo::mesh {

// What the weld does with a triangle whose corners weld to fewer than three
// distinct vertices.
enum class CollapsedTriangles {
  keep,  // numbered like any other triangle (OBJ and PLY write every one)
  drop,  // left out: its three indices are -1 and its corners add no vertex
};

struct WeldedVertices {
  // x, y, z per vertex, in order of first appearance, as stored in the mesh.
  std::vector<float> positions;
  // Three 0-based vertex numbers per triangle of the mesh: corners a, b, c;
  // -1, -1, -1 for a triangle that was dropped.
  std::vector<int32_t> indices;
  // Triangles that were not dropped.
  int64_t triangleCount = 0;

  int64_t vertexCount() const { return int64_t(positions.size() / 3); }
};

// Most distinct vertices a weld holds: vertex numbers are signed 32-bit.
inline constexpr int64_t maxWeldedVertices = 2'147'483'647;

// Visits the corners in order (triangle 0 corners a, b, c, then triangle 1,
// ...) and numbers each new key; with CollapsedTriangles::drop, a triangle
// two of whose corners share a key is skipped before any of its corners is
// numbered, so vertices are those of the kept triangles alone, in their
// order of first appearance. Raises MeshLoadError::tooLarge (the mesh's
// triangle count, no limit) when more than `maxVertices` distinct vertices
// occur, and std::bad_alloc when memory runs out. Asks `isCancelled` (when
// given) every 32,768 triangles and raises MeshLoadError::cancelled() on yes.
WeldedVertices weldVertices(const Mesh& mesh, int64_t maxVertices = maxWeldedVertices,
                            const std::function<bool()>& isCancelled = {},
                            CollapsedTriangles collapsed = CollapsedTriangles::keep);

// Raises MeshLoadError::corrupt "mesh has a non-finite coordinate" when any
// of the first 9 * triangleCount position values is NaN or infinite: such a
// value can only come from a caller's scaling, and no writer encodes it.
void requireFiniteCoordinates(const Mesh& mesh);

// True when none of values[0, count) is NaN or infinite.
bool allFinite(const float* values, int64_t count);

// Runs a writer's encoding and turns every failure into a MeshLoadError
// (running out of memory becomes tooLarge with the available bytes), so
// callers of the writers handle one error type.
template <typename Encode>
auto asMeshLoadError(Encode&& encode) -> decltype(encode()) {
  try {
    return encode();
  } catch (...) {
    throw MeshLoadError::fromCurrentException();
  }
}

// "none" for 0; otherwise "color_" and the low 24 bits (red, green, blue) as
// six upper-case hexadecimal digits. Alpha is not part of the name.
std::string colorMaterialName(uint32_t argb);

// The low 24 bits of `argb` as six upper-case hexadecimal digits at `out`.
void writeHexRgb(uint32_t argb, char* out);

}  // namespace quenlo::mesh
