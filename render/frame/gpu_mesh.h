// A mesh resident on the GPU: its triangles in chunks of at most
// min(1,048,576, the device's texture-buffer limit) triangles, each with a
// positions buffer (36 bytes per triangle) and, when the mesh has file
// colours, a colour buffer (4 bytes per triangle, packed ARGB). A mesh
// without file colours may also carry corner indices (12 bytes per
// triangle, see shared_corners.h) for drawing on software rasterizers.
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
#include "render/frame/distinct_corners.h"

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

class GPUMesh {
 public:
  struct Chunk {
    int64_t triangles = 0;
    std::unique_ptr<GPUChunkStorage> storage;
    // The corners in CPU memory, when the mesh was built to let frames choose
    // the triangles they draw (see pixel_coverage.h); else empty.
    DistinctCorners distinct;
  };

  // byteCount: 36 bytes per chunk triangle, plus 4 with colours and 12 when
  // indexed.
  GPUMesh(std::vector<Chunk> chunks, int64_t triangleCount, bool hasColors, bool indexed = false);

  const std::vector<Chunk> chunks;  // upload order
  const int64_t triangleCount;      // sum of the chunks' counts
  const bool hasColors;             // every chunk carries a colour buffer
  const bool indexed;               // every chunk carries corner indices
  const int64_t byteCount;          // all buffers of all chunks

  // Set (never cleared) once everyShellClosedAndOutward has proved that the
  // mesh may be drawn with back faces culled; frames read it as they go.
  bool facesOutward() const { return facesOutward_.load(std::memory_order_relaxed); }
  void markFacesOutward() const { facesOutward_.store(true, std::memory_order_relaxed); }

 private:
  mutable std::atomic<bool> facesOutward_{false};
};

// Makes the buffers of one chunk: positions holds 9 floats per triangle,
// colors (empty without colours) one word per triangle, corners (empty when
// not indexed) one index per corner. Returns nothing when the device refuses
// a buffer, having released whatever it made.
class GPUChunkUploader {
 public:
  virtual ~GPUChunkUploader() = default;
  virtual std::unique_ptr<GPUChunkStorage> upload(std::span<const float> positions,
                                                  std::span<const uint32_t> colors,
                                                  std::span<const uint32_t> corners) = 0;
};

// Meshes of more triangles than this never keep their corners in CPU memory
// (about 20 bytes per triangle).
inline constexpr int64_t maxChosenTriangles = 4194304;

// Whether the chunks carry corner indices: asked for (by a backend that
// draws faster indexed, a software rasterizer) and the mesh has no file
// colours, since those are read per corner number.
enum class CornerIndices { none, whenUncolored };

// Copies the mesh chunk by chunk (colours only when the mesh has file
// colours; corner indices as `corners` says). With keepDistinct, an indexed
// mesh of at most maxChosenTriangles also keeps each chunk's DistinctCorners. Nothing when isCancelled
// (asked before every chunk) reports true or a chunk is refused. A mesh
// without triangles gives a GPUMesh without chunks.
std::shared_ptr<const GPUMesh> buildGPUMesh(const mesh::Mesh& mesh, int64_t chunkLimit,
                                            GPUChunkUploader& uploader,
                                            const std::function<bool()>& isCancelled = {},
                                            CornerIndices corners = CornerIndices::none,
                                            bool keepDistinct = false);

}  // namespace quenlo::render
