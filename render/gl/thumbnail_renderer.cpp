/*
 * Renders one mesh into an image on a GL worker. The work has two steps: submit uploads the mesh
 * and begins the frame, and makeImage turns the pending frame into the picture. A caller already
 * on a worker runs both in place; another caller posts them as two jobs and blocks on a future
 * that one of them fulfils.
 */
#include "render/gl/thumbnail_renderer.h"

#include <future>
#include <memory>

#include "render/gl/gl_mesh_uploader.h"
#include "render/gl/gpu_service.h"
#include "render/gl/offscreen_renderer.h"
#include "render/gl/render_context.h"
#include "render/frame/thumbnail_request.h"

namespace quenlo::render::ThumbnailRenderer {
namespace {

struct Inputs {
  // A reference, not a copy: the caller's mesh must stay alive until submit has run.
  const mesh::Mesh& mesh;
  RGBA color;
  RGBA background;
  int size;
  bool useFileColors;
  ViewMode viewMode;
};

// Uploads the mesh and submits the frame; the GPU copy is released once the
// frame is submitted (its names are freed after this job).
std::optional<OffscreenRenderer::Pending> submit(GlWorker& worker, const Inputs& in) {
  const std::shared_ptr<const RenderContext> context = worker.renderContext();
  if (!context || !worker.isReady()) return std::nullopt;
  std::shared_ptr<const GPUMesh> gpu;
  // A mesh without triangles skips the upload and leaves `gpu` null, yet its frame is still
  // submitted; a failed upload ends the call.
  if (in.mesh.triangleCount > 0) {
    GlChunkUploader uploader(worker.gl());
    gpu = buildGPUMesh(in.mesh, context->chunkTriangleLimit(), uploader, {}, context->cornerIndices());
    if (!gpu) return std::nullopt;
  }
  const DrawRequest request = thumbnailRequest(in.mesh, std::move(gpu), in.color, in.background,
                                               in.size, in.useFileColors, in.viewMode);
  return OffscreenRenderer::begin(worker, request, in.size, in.size);
}

}  // namespace

std::optional<QImage> render(const mesh::Mesh& mesh, const RGBA& color, const RGBA& background,
                             int sizePixels, bool useFileColors, ViewMode viewMode) {
  if (sizePixels < 1 || sizePixels > maxSizePixels) return std::nullopt;
  if (!RenderContext::shared()) return std::nullopt;
  const Inputs in{mesh, color, background, sizePixels, useFileColors, viewMode};

  // Waiting here for a posted job could block the very thread that has to run it, so a worker does
  // the work itself.
  if (GlWorker* worker = GlWorker::current()) {
    std::optional<OffscreenRenderer::Pending> pending = submit(*worker, in);
    if (!pending) return std::nullopt;
    return OffscreenRenderer::makeImage(*worker, *pending);
  }

  GpuService* service = GpuService::shared();
  if (!service) return std::nullopt;
  auto promise = std::make_shared<std::promise<std::optional<QImage>>>();
  std::future<std::optional<QImage>> result = promise->get_future();
  // The caller waits below, so `in` (and the mesh) outlive both jobs.
  service->post([service, promise, &in](GlWorker& worker) {
    std::optional<OffscreenRenderer::Pending> pending = submit(worker, in);
    if (!pending) {
      promise->set_value(std::nullopt);
      return;
    }
    // The image must be made on the worker that began the frame, hence the index. `pending` is
    // copied into the second job because the local one ends with this job.
    service->postTo(worker.index(), [promise, pending = *pending](GlWorker& worker) mutable {
      promise->set_value(OffscreenRenderer::makeImage(worker, pending));
    });
  });
  try {
    return result.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

}  // namespace quenlo::render::ThumbnailRenderer
