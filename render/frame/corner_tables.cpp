/*
 * Builds the corner tables of a mesh chunk by chunk, possibly on several threads, and checks
 * whether finished tables match a GPU mesh. A shared flag carries cancellation between the
 * threads, and a cancelled build returns nothing rather than partial tables.
 */
#include "render/frame/corner_tables.h"

#include <algorithm>
#include <atomic>
#include <span>

#include "render/frame/gpu_mesh.h"
#include "render/frame/parallel_parts.h"
#include "render/frame/shared_corners.h"

namespace quenlo::render {

bool CornerTables::fit(const GPUMesh& gpu) const {
  if (chunks.size() != gpu.chunks.size()) return false;
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    // Chunk and triangle counts decide; positions are not compared.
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
                                                      int64_t chunkLimit, int threads,
                                                      const std::function<bool()>& isCancelled) {
  if (!mesh || mesh->triangleCount <= 0 || mesh->triangleCount > maxCornerTableTriangles) return nullptr;
  const std::vector<ChunkRange> ranges = planChunks(mesh->triangleCount, chunkLimit);
  auto tables = std::make_shared<CornerTables>();
  // Sized up front, so threads write to separate elements and the vector does not reallocate under
  // them.
  tables->chunks.resize(ranges.size());
  std::atomic<bool> cancelled{false};
  const auto make = [&](std::size_t k) {
    if (cancelled || (isCancelled && isCancelled())) {
      cancelled = true;
      return;
    }
    // Nine floats per triangle: a chunk whose first triangle is 1000 starts at float 9000.
    const std::span<const float> positions(mesh->positions.data() + 9 * ranges[k].firstTriangle,
                                           9 * static_cast<std::size_t>(ranges[k].triangles));
    tables->chunks[k] = distinctCorners(firstEqualCorners(positions));
  };
  // Ten chunks and 4 threads give 4 parts; 3 chunks and 8 threads give 3.
  const std::size_t parts =
      std::clamp<std::size_t>(ranges.size(), 1, static_cast<std::size_t>(std::max(threads, 1)));
  runInParts(ranges.size(), parts, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) make(k);
  });
  if (cancelled) return nullptr;
  // Moved last, since the workers read the positions through this pointer.
  tables->mesh = std::move(mesh);
  return tables;
}

}  // namespace quenlo::render
