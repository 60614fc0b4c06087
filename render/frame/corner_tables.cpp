#include "render/frame/corner_tables.h"

#include <span>

#include "render/frame/gpu_mesh.h"
#include "render/frame/shared_corners.h"

namespace quenlo::render {

bool CornerTables::fit(const GPUMesh& gpu) const {
  if (chunks.size() != gpu.chunks.size()) return false;
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    if (static_cast<int64_t>(chunks[k].triangleCount()) != gpu.chunks[k].triangles) return false;
  }
  return true;
}

int64_t CornerTables::byteCount() const {
  int64_t bytes = 0;
  for (const DistinctCorners& chunk : chunks) bytes += chunk.byteCount();
  return bytes;
}

std::shared_ptr<const CornerTables> buildCornerTables(std::shared_ptr<const mesh::Mesh> mesh,
                                                      int64_t chunkLimit,
                                                      const std::function<bool()>& isCancelled) {
  if (!mesh || mesh->triangleCount <= 0 || mesh->triangleCount > maxCornerTableTriangles) return nullptr;
  auto tables = std::make_shared<CornerTables>();
  for (const ChunkRange& range : planChunks(mesh->triangleCount, chunkLimit)) {
    if (isCancelled && isCancelled()) return nullptr;
    const std::span<const float> positions(mesh->positions.data() + 9 * range.firstTriangle,
                                           9 * static_cast<std::size_t>(range.triangles));
    tables->chunks.push_back(distinctCorners(firstEqualCorners(positions)));
  }
  tables->mesh = std::move(mesh);
  return tables;
}

}  // namespace quenlo::render
