// GPUMesh uploads in OpenGL: per chunk a positions buffer (attribute 0),
// with file colours a colour buffer read through an R32UI texture buffer,
// and with uploaded corners an element buffer of 32-bit corner indices.
//
// The names are share-group objects; a released chunk queues them on the
// GlDeletionQueue, since only a context of the share group may free them.
#pragma once

#include <QOpenGLFunctions_4_3_Core>

#include <functional>
#include <memory>

#include "mesh/mesh.h"
#include "render/frame/gpu_mesh.h"

namespace quenlo::render {

class RenderContext;

class GlChunkStorage final : public GPUChunkStorage {
 public:
  GlChunkStorage(GLuint positions, GLuint colors, GLuint colorTexture, GLuint corners = 0)
      : positions(positions), colors(colors), colorTexture(colorTexture), corners(corners) {}
  ~GlChunkStorage() override;

  const GLuint positions;
  const GLuint colors;        // 0 without colours
  const GLuint colorTexture;  // R32UI texture buffer over `colors`; 0 without
  const GLuint corners;       // element buffer of corner indices; 0 unless uploaded
};

// Copies chunks into new buffers on the current context; a refused buffer
// (GL_OUT_OF_MEMORY or any other error) gives nothing and frees what it made.
class GlChunkUploader final : public GPUChunkUploader {
 public:
  explicit GlChunkUploader(QOpenGLFunctions_4_3_Core& gl) : gl_(gl) {}
  std::unique_ptr<GPUChunkStorage> upload(std::span<const float> positions,
                                          std::span<const uint32_t> colors,
                                          std::span<const uint32_t> corners) override;

 private:
  QOpenGLFunctions_4_3_Core& gl_;
};

namespace GpuMeshUpload {

// On the current context: builds the GPUMesh in chunks of the context's
// limit, then waits until the copies are complete so that every context of
// the share group may draw it. On a software rasterizer an uncoloured mesh
// is indexed: with its corner indices uploaded, or, forView, through the
// corner tables a view keeps while it shows the mesh. Nothing when
// cancelled or refused.
std::shared_ptr<const GPUMesh> onCurrentContext(QOpenGLFunctions_4_3_Core& gl,
                                                const RenderContext& context,
                                                const mesh::Mesh& mesh,
                                                const std::function<bool()>& isCancelled = {},
                                                bool forView = false);

// On a GPU worker, for a view; `completion` runs on that worker with the
// result (null when refused, cancelled or without a render context) and
// whether isCancelled reported cancellation. On a software rasterizer the
// worker then checks the mesh with everyShellClosedAndOutward and, when it
// passes, marks the result (GPUMesh::markFacesOutward). Logs nothing.
using Completion = std::function<void(std::shared_ptr<const GPUMesh>, bool cancelled)>;
void start(std::shared_ptr<const mesh::Mesh> mesh, std::function<bool()> isCancelled,
           Completion completion);

}  // namespace GpuMeshUpload

}  // namespace quenlo::render
