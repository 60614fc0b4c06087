/*
 * Copies mesh chunks into GL buffers and delivers the mesh once other contexts can draw it.
 * GlChunkUploader turns one chunk into a position buffer, plus corner and colour storage when the
 * chunk has them, and either returns all of it or deletes what it made. onCurrentContext builds
 * the mesh with that uploader and waits on a fence for the copies. start runs this on the shared
 * service's worker, calls the completion, and then may check whether the mesh's back faces can be
 * skipped.
 */
#include "render/gl/gl_mesh_uploader.h"

#include "render/frame/outward_shells.h"
#include "render/gl/gl_debug.h"
#include "render/gl/gl_deletion_queue.h"
#include "render/gl/gpu_service.h"
#include "render/gl/render_context.h"
#include "render/gl/software_heap.h"

namespace quenlo::render {
namespace {

// Drains errors left by earlier calls, so that the next glGetError speaks for the calls made after
// this. The limit of 32 keeps a driver that goes on reporting errors from holding the thread here.
void clearErrors(QOpenGLFunctions_4_3_Core& gl) {
  for (int i = 0; i < 32 && gl.glGetError() != GL_NO_ERROR; ++i) {
  }
}

// A new buffer holding `bytes`; 0 when the device refuses it.
GLuint makeBuffer(QOpenGLFunctions_4_3_Core& gl, GLenum target, const void* data,
                  std::size_t bytes, const char* label) {
  GLuint name = 0;
  gl.glGenBuffers(1, &name);
  if (name == 0) return 0;
  clearErrors(gl);
  gl.glBindBuffer(target, name);
  gl.glBufferData(target, static_cast<GLsizeiptr>(bytes), data, GL_STATIC_DRAW);
  // Running out of memory in glBufferData is reported just through this error, while the name
  // itself stays valid and has to be deleted.
  const GLenum error = gl.glGetError();
  gl.glBindBuffer(target, 0);
  if (error != GL_NO_ERROR) {
    gl.glDeleteBuffers(1, &name);
    return 0;
  }
  GlDebug::label(GL_BUFFER, name, label);
  return name;
}

}  // namespace

// Deleting directly would need a context of the share group current on whichever thread drops the
// storage, so the names go to the queue. Chunks without colours or corners carry 0 there.
GlChunkStorage::~GlChunkStorage() {
  GlDeletionQueue::instance().releaseTextures({colorTexture});
  GlDeletionQueue::instance().releaseBuffers({positions, colors, corners});
}

std::unique_ptr<GPUChunkStorage> GlChunkUploader::upload(std::span<const float> positions,
                                                         std::span<const uint32_t> colors,
                                                         std::span<const uint32_t> corners) {
  const GLuint positionBuffer = makeBuffer(gl_, GL_ARRAY_BUFFER, positions.data(),
                                           positions.size_bytes(), "mesh positions");
  if (positionBuffer == 0) return nullptr;
  GLuint cornerBuffer = 0;
  if (!corners.empty()) {
    // Filled through the copy target: binding an element buffer would touch
    // whatever vertex array is bound here.
    cornerBuffer = makeBuffer(gl_, GL_COPY_WRITE_BUFFER, corners.data(), corners.size_bytes(),
                              "mesh corners");
    if (cornerBuffer == 0) {
      gl_.glDeleteBuffers(1, &positionBuffer);
      return nullptr;
    }
  }
  if (colors.empty()) return std::make_unique<GlChunkStorage>(positionBuffer, 0, 0, cornerBuffer);

  const GLuint colorBuffer =
      makeBuffer(gl_, GL_TEXTURE_BUFFER, colors.data(), colors.size_bytes(), "mesh colors");
  GLuint texture = 0;
  // If the buffer was refused, texture stays 0 and the cleanup below handles both failures.
  if (colorBuffer != 0) {
    gl_.glGenTextures(1, &texture);
    clearErrors(gl_);
    gl_.glBindTexture(GL_TEXTURE_BUFFER, texture);
    // One 32-bit integer per texel, so shaders fetch colour i as texel i with its bits unchanged.
    gl_.glTexBuffer(GL_TEXTURE_BUFFER, GL_R32UI, colorBuffer);
    const GLenum error = gl_.glGetError();
    gl_.glBindTexture(GL_TEXTURE_BUFFER, 0);
    if (error != GL_NO_ERROR) {
      gl_.glDeleteTextures(1, &texture);
      texture = 0;
    }
  }
  if (texture == 0) {
    if (colorBuffer != 0) gl_.glDeleteBuffers(1, &colorBuffer);
    if (cornerBuffer != 0) gl_.glDeleteBuffers(1, &cornerBuffer);
    gl_.glDeleteBuffers(1, &positionBuffer);
    return nullptr;
  }
  return std::make_unique<GlChunkStorage>(positionBuffer, colorBuffer, texture, cornerBuffer);
}

namespace GpuMeshUpload {

std::shared_ptr<const GPUMesh> onCurrentContext(QOpenGLFunctions_4_3_Core& gl,
                                                const RenderContext& context,
                                                const mesh::Mesh& mesh,
                                                const std::function<bool()>& isCancelled,
                                                bool forView) {
  GlChunkUploader uploader(gl);
  CornerIndices corners = context.cornerIndices();
  // For a view, a context that uses corner indices in whatever form gets them as tables; one set
  // to none stays at none.
  if (forView && corners != CornerIndices::none) corners = CornerIndices::inTables;
  std::shared_ptr<const GPUMesh> result =
      buildGPUMesh(mesh, context.chunkTriangleLimit(), uploader, isCancelled, corners);
  if (!result || result->chunks.empty()) return result;
  // Another context may draw the mesh next: wait for the copies.
  GLsync fence = gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  if (!fence) {
    gl.glFinish();
    return result;
  }
  GLenum status = GL_TIMEOUT_EXPIRED;
  while (status == GL_TIMEOUT_EXPIRED) {
    // The flush bit is needed because the fence was made in this context and might otherwise never
    // reach the device. Each wait lasts up to one second, and a timeout waits again.
    status = gl.glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1'000'000'000);
  }
  gl.glDeleteSync(fence);
  // The copies can't be known to be complete, so the mesh is dropped and the caller gets null.
  if (status == GL_WAIT_FAILED) return nullptr;
  return result;
}

void start(std::shared_ptr<const mesh::Mesh> mesh, std::function<bool()> isCancelled,
           Completion completion) {
  GpuService* service = GpuService::shared();
  // Without a service the completion runs at once on the calling thread, as a failure and not a
  // cancellation; otherwise it runs on the worker.
  if (!service) {
    if (completion) completion(nullptr, false);
    return;
  }
  service->post([mesh = std::move(mesh), isCancelled = std::move(isCancelled),
                 completion = std::move(completion)](GlWorker& worker) {
    std::shared_ptr<const GPUMesh> result;
    const std::shared_ptr<const RenderContext> context = worker.renderContext();
    if (context && worker.isReady() && mesh) {
      result = onCurrentContext(worker.gl(), *context, *mesh, isCancelled, true);
    }
    // A mesh that was finished counts as a success even if cancellation came late; with no mesh,
    // this tells a cancelled upload from a failed one.
    const bool cancelled = !result && isCancelled && isCancelled();
    // A second reference, since result is moved into the completion and the check below still
    // needs the mesh.
    std::shared_ptr<const GPUMesh> shown = result;
    if (completion) completion(std::move(result), cancelled);
    // A software rasterizer sets up and bins every triangle on the GUI
    // thread, so interactive frames of a closed, outward mesh seen from
    // outside skip its back faces (outward_shells.h says which pixels that
    // changes). The check runs after the first frame was made possible.
    if (!shown || !context->softwareRasterizer()) return;
    std::lock_guard turn(SoftwareHeap::largeTablesTurn());
    if (everyShellClosedAndOutward(*mesh, isCancelled)) shown->markFacesOutward();
  });
}

}  // namespace GpuMeshUpload

}  // namespace quenlo::render
