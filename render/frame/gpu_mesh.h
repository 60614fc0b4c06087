// A mesh resident on the GPU: its triangles in chunks of at most
// min(1,048,576, the device's texture-buffer limit) triangles, each with a
// positions buffer (36 bytes per triangle) and, when the mesh has file
// colours, a colour buffer (4 bytes per triangle, packed ARGB). A mesh
// without file colours may also be drawn through corner indices on software
// rasterizers (see shared_corners.h): kept in the chunks (12 bytes per
// triangle) or in corner tables on the CPU (see corner_tables.h).
//
// The buffers themselves belong to a backend: buildGPUMesh plans the chunks
// and asks a GPUChunkUploader for each one. Destroying a GPUMesh destroys
// its chunk storage, whose backend frees (or queues for freeing) the names.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "mesh/mesh.h"

namespace quenlo::render {

inline constexpr int64_t maxChunkTriangles = 1048576;

// min(1,048,576, texels): one colour texel per triangle. A limit below 1
// (an unknown device) is taken as 1,048,576.
int64_t chunkTriangleLimit(int64_t textureBufferTexels);

struct ChunkRange {
  int64_t firstTriangle = 0;
  int64_t triangles = 0;
  friend bool operator==(const ChunkRange&, const ChunkRange&) = default;
};

// Consecutive ranges of at most chunkLimit triangles covering the count in
// order; none for 0 triangles. chunkLimit must be at least 1.
std::vector<ChunkRange> planChunks(int64_t triangleCount, int64_t chunkLimit);

// Backend buffers of one chunk.
class GPUChunkStorage {
 public:
  virtual ~GPUChunkStorage() = default;
};

// How an uncoloured mesh is drawn through corner indices, as asked by a
// backend that draws faster indexed (a software rasterizer); file colours
// are read per corner number, so a coloured mesh never is. Not at all;
// through index buffers uploaded with its chunks (for renders made once);
// or through the mesh's corner tables (corner_tables.h), which views keep
// on the CPU while they show it, so that the GPU holds the soup alone (up
// to maxCornerTableTriangles).
enum class CornerIndices { none, uploaded, inTables };

class GPUMesh {
 public:
  struct Chunk {
    int64_t triangles = 0;
    std::unique_ptr<GPUChunkStorage> storage;
  };

  // byteCount: 36 bytes per chunk triangle, plus 4 with colours and 12 with
  // uploaded corners.
  GPUMesh(std::vector<Chunk> chunks, int64_t triangleCount, bool hasColors,
          CornerIndices corners = CornerIndices::none);

  const std::vector<Chunk> chunks;  // upload order
  const int64_t triangleCount;      // sum of the chunks' counts
  const bool hasColors;             // every chunk carries a colour buffer
  const CornerIndices corners;      // as drawn: none when the mesh has file colours
  const bool indexed;               // corners is not none
  const int64_t byteCount;          // all buffers of all chunks

  // Set (never cleared) once everyShellClosedAndOutward has proved that the
  // mesh may be drawn with back faces culled; frames read it as they go.
  bool facesOutward() const { return facesOutward_.load(std::memory_order_relaxed); }
  void markFacesOutward() const { facesOutward_.store(true, std::memory_order_relaxed); }

 private:
  mutable std::atomic<bool> facesOutward_{false};
};

// Makes the buffers of one chunk: positions holds 9 floats per triangle,
// colors (empty without colours) one word per triangle, corners (empty
// unless uploaded) one index per corner. Returns nothing when the device
// refuses a buffer, having released whatever it made.
class GPUChunkUploader {
 public:
  virtual ~GPUChunkUploader() = default;
  virtual std::unique_ptr<GPUChunkStorage> upload(std::span<const float> positions,
                                                  std::span<const uint32_t> colors,
                                                  std::span<const uint32_t> corners) = 0;
};

// Copies the mesh chunk by chunk (colours only when the mesh has file
// colours; corner indices as `asked` says). Nothing when isCancelled
// (asked before every chunk) reports true or a chunk is refused. A mesh
// without triangles gives a GPUMesh without chunks.
std::shared_ptr<const GPUMesh> buildGPUMesh(const mesh::Mesh& mesh, int64_t chunkLimit,
                                            GPUChunkUploader& uploader,
                                            const std::function<bool()>& isCancelled = {},
                                            CornerIndices asked = CornerIndices::none);

}  // namespace quenlo::render
