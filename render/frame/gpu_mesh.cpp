/*
 * Cuts a mesh into chunks, has an uploader make the buffers of each, and wraps the results in one
 * GPUMesh. buildGPUMesh settles the corner mode first, because it decides both what each upload
 * carries and what the byte count includes. A build that stops early destroys the chunks it
 * already holds.
 */
#include "render/frame/gpu_mesh.h"

#include <cassert>

#include "render/frame/corner_tables.h"
#include "render/frame/shared_corners.h"

namespace quenlo::render {

int64_t chunkTriangleLimit(int64_t textureBufferTexels) {
  if (textureBufferTexels < 1 || textureBufferTexels > maxChunkTriangles) return maxChunkTriangles;
  return textureBufferTexels;
}

std::vector<ChunkRange> planChunks(int64_t triangleCount, int64_t chunkLimit) {
  assert(chunkLimit >= 1);
  // With asserts compiled out, a limit of 0 would divide by zero below, and the loop would never
  // advance.
  if (chunkLimit < 1) chunkLimit = 1;
  std::vector<ChunkRange> out;
  if (triangleCount <= 0) return out;
  // Rounds up: 10 triangles at a limit of 4 reserve 3 ranges, {0, 4}, {4, 4} and {8, 2}.
  out.reserve(static_cast<std::size_t>((triangleCount + chunkLimit - 1) / chunkLimit));
  for (int64_t done = 0; done < triangleCount;) {
    const int64_t n = triangleCount - done < chunkLimit ? triangleCount - done : chunkLimit;
    out.push_back({done, n});
    done += n;
  }
  return out;
}

namespace {

int64_t bytesOf(const std::vector<GPUMesh::Chunk>& chunks, bool hasColors, CornerIndices corners) {
  // Nine floats, one packed colour, three 32-bit indices; corner tables add nothing, as they stay
  // on the CPU.
  const int64_t perTriangle = 36 + (hasColors ? 4 : 0) + (corners == CornerIndices::uploaded ? 12 : 0);
  int64_t bytes = 0;
  for (const GPUMesh::Chunk& chunk : chunks) bytes += chunk.triangles * perTriangle;
  return bytes;
}

}  // namespace

// byteCount is computed from the member chunks, since the parameter has been moved from by then;
// chunks must therefore stay declared before byteCount.
GPUMesh::GPUMesh(std::vector<Chunk> chunks_, int64_t triangleCount_, bool hasColors_, CornerIndices corners_)
    : chunks(std::move(chunks_)),
      triangleCount(triangleCount_),
      hasColors(hasColors_),
      corners(corners_),
      indexed(corners_ != CornerIndices::none),
      byteCount(bytesOf(chunks, hasColors_, corners_)) {}

std::shared_ptr<const GPUMesh> buildGPUMesh(const mesh::Mesh& mesh, int64_t chunkLimit,
                                            GPUChunkUploader& uploader,
                                            const std::function<bool()>& isCancelled,
                                            CornerIndices asked) {
  const bool hasColors = mesh.hasFileColors();
  CornerIndices corners = hasColors ? CornerIndices::none : asked;
  // The limit applies to the whole mesh, not to a chunk; above it the plain soup is drawn.
  if (corners == CornerIndices::inTables && mesh.triangleCount > maxCornerTableTriangles)
    corners = CornerIndices::none;
  std::vector<GPUMesh::Chunk> chunks;
  for (const ChunkRange& range : planChunks(mesh.triangleCount, chunkLimit)) {
    if (isCancelled && isCancelled()) return nullptr;
    const auto first = static_cast<std::size_t>(range.firstTriangle);
    const auto n = static_cast<std::size_t>(range.triangles);
    const std::span<const float> positions(mesh.positions.data() + 9 * first, 9 * n);
    std::span<const uint32_t> colors;
    if (hasColors) colors = std::span<const uint32_t>(mesh.triangleColors->data() + first, n);
    PageVector<uint32_t> cornerIndices;
    // Found within this chunk's span alone, so indices count from the chunk's first corner and
    // equal corners in different chunks stay separate. The vector dies with this iteration, so
    // upload must finish reading it before returning.
    if (corners == CornerIndices::uploaded) cornerIndices = firstEqualCorners(positions);
    std::unique_ptr<GPUChunkStorage> storage = uploader.upload(positions, colors, cornerIndices);
    if (!storage) return nullptr;
    chunks.push_back({range.triangles, std::move(storage)});
  }
  return std::make_shared<const GPUMesh>(std::move(chunks), mesh.triangleCount, hasColors, corners);
}

}  // namespace quenlo::render
