// The points framing looks at: a bounded subset of a mesh's corners plus the
// six face centres of its box, as flat x, y, z triples.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "mesh/mesh.h"

namespace quenlo::render {

// Corners 0, stride, 2 stride, ... with stride = ceil(corners / 4096), then
// the face centres of the mesh box when it is not empty. Empty for a mesh
// without triangles.
std::vector<float> samplePoints(const mesh::Mesh& mesh);

// A mesh placed in the scene by an offset.
struct PlacedMesh {
  std::shared_ptr<const mesh::Mesh> mesh;
  mesh::Vec3 offset;
};

// samplePoints of every item, moved by its offset, in order; meshes without
// triangles contribute nothing.
std::vector<float> sceneSamplePoints(std::span<const PlacedMesh> items);

}  // namespace quenlo::render
