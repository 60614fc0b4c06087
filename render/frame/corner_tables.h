// A mesh's corner tables: for each chunk of its GPUMesh, the DistinctCorners
// that frames on a software rasterizer read to choose the triangles they
// draw and to draw them through corner indices. The tables keep the mesh,
// whose soup they read the positions from.
//
// They are made when a view that shows the mesh needs them, off its thread,
// and can always be made again from the mesh, so views let them go while
// they are hidden.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "mesh/mesh.h"
#include "render/frame/distinct_corners.h"

namespace quenlo::render {

class GPUMesh;

struct CornerTables {
  std::shared_ptr<const mesh::Mesh> mesh;
  std::vector<DistinctCorners> chunks;  // in chunk order

  // Whether these are the tables of the chunks of `gpu`.
  bool fit(const GPUMesh& gpu) const;
  int64_t byteCount() const;
};

// Meshes of more triangles than this have no corner tables.
inline constexpr int64_t maxCornerTableTriangles = 4194304;

// The tables of the mesh cut into chunks of chunkLimit triangles (as
// planChunks cuts it), the chunks made on up to `threads` threads, the
// calling one included; nothing when isCancelled (asked before each chunk)
// reports true, for a mesh without triangles or above
// maxCornerTableTriangles.
std::shared_ptr<const CornerTables> buildCornerTables(std::shared_ptr<const mesh::Mesh> mesh,
                                                      int64_t chunkLimit, int threads = 1,
                                                      const std::function<bool()>& isCancelled = {});

}  // namespace quenlo::render
