#include "render/frame/gpu_mesh.h"

#include <cassert>

#include "render/frame/shared_corners.h"

namespace quenlo::render {

int64_t chunkTriangleLimit(int64_t textureBufferTexels) {
  if (textureBufferTexels < 1 || textureBufferTexels > maxChunkTriangles) return maxChunkTriangles;
  return textureBufferTexels;
}

std::vector<ChunkRange> planChunks(int64_t triangleCount, int64_t chunkLimit) {
  assert(chunkLimit >= 1);
  if (chunkLimit < 1) chunkLimit = 1;
  std::vector<ChunkRange> out;
  if (triangleCount <= 0) return out;
  out.reserve(static_cast<std::size_t>((triangleCount + chunkLimit - 1) / chunkLimit));
  for (int64_t done = 0; done < triangleCount;) {
    const int64_t n = triangleCount - done < chunkLimit ? triangleCount - done : chunkLimit;
    out.push_back({done, n});
    done += n;
  }
  return out;
}

namespace {

int64_t bytesOf(const std::vector<GPUMesh::Chunk>& chunks, bool hasColors, bool indexed) {
  const int64_t perTriangle = 36 + (hasColors ? 4 : 0) + (indexed ? 12 : 0);
  int64_t bytes = 0;
  for (const GPUMesh::Chunk& chunk : chunks) bytes += chunk.triangles * perTriangle;
  return bytes;
}

}  // namespace

GPUMesh::GPUMesh(std::vector<Chunk> chunks_, int64_t triangleCount_, bool hasColors_, bool indexed_)
    : chunks(std::move(chunks_)),
      triangleCount(triangleCount_),
      hasColors(hasColors_),
      indexed(indexed_),
      byteCount(bytesOf(chunks, hasColors_, indexed_)) {}

std::shared_ptr<const GPUMesh> buildGPUMesh(const mesh::Mesh& mesh, int64_t chunkLimit,
                                            GPUChunkUploader& uploader,
                                            const std::function<bool()>& isCancelled,
                                            CornerIndices corners, bool keepDistinct) {
  const bool hasColors = mesh.hasFileColors();
  const bool indexed = corners == CornerIndices::whenUncolored && !hasColors;
  const bool distinct = indexed && keepDistinct && mesh.triangleCount <= maxChosenTriangles;
  std::vector<GPUMesh::Chunk> chunks;
  for (const ChunkRange& range : planChunks(mesh.triangleCount, chunkLimit)) {
    if (isCancelled && isCancelled()) return nullptr;
    const auto first = static_cast<std::size_t>(range.firstTriangle);
    const auto n = static_cast<std::size_t>(range.triangles);
    const std::span<const float> positions(mesh.positions.data() + 9 * first, 9 * n);
    std::span<const uint32_t> colors;
    if (hasColors) colors = std::span<const uint32_t>(mesh.triangleColors->data() + first, n);
    std::vector<uint32_t> cornerIndices;
    if (indexed) cornerIndices = firstEqualCorners(positions);
    std::unique_ptr<GPUChunkStorage> storage = uploader.upload(positions, colors, cornerIndices);
    if (!storage) return nullptr;
    chunks.push_back({range.triangles, std::move(storage), {}});
    if (distinct) chunks.back().distinct = distinctCorners(positions, cornerIndices);
  }
  return std::make_shared<const GPUMesh>(std::move(chunks), mesh.triangleCount, hasColors, indexed);
}

}  // namespace quenlo::render
