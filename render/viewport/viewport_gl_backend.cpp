// The viewport's GPU work on the OpenGL GPU service.
#include <utility>

#include "render/frame/corner_tables.h"
#include "render/gl/gl_mesh_uploader.h"
#include "render/gl/gpu_service.h"
#include "render/gl/software_heap.h"
#include "render/gl/offscreen_renderer.h"
#include "render/viewport/viewport_renderer.h"

namespace quenlo::render {
namespace {

class GlViewportBackend final : public ViewportGpuBackend {
 public:
  void upload(std::shared_ptr<const mesh::Mesh> mesh, std::function<bool()> isCancelled,
              UploadCompletion completion) override {
    GpuMeshUpload::start(std::move(mesh), std::move(isCancelled), std::move(completion));
  }

  void render(const DrawRequest& request, int width, int height,
              ImageCompletion completion) override {
    OffscreenRenderer::render(request, width, height, std::move(completion));
  }

  // On a GPU worker, beside the uploads; the context is not used.
  void buildCorners(std::shared_ptr<const mesh::Mesh> mesh, int64_t chunkLimit,
                    std::function<bool()> isCancelled, CornersCompletion completion) override {
    GpuService* service = GpuService::shared();
    if (!service) {
      completion(nullptr);
      return;
    }
    service->post([mesh = std::move(mesh), chunkLimit, isCancelled = std::move(isCancelled),
                   completion = std::move(completion)](GlWorker&) {
      std::shared_ptr<const CornerTables> tables;
      {
        std::lock_guard turn(SoftwareHeap::largeTablesTurn());
        // The chunks on two threads, this one and one more.
        tables = buildCornerTables(mesh, chunkLimit, 2, isCancelled);
      }
      completion(std::move(tables));
    });
  }
};

}  // namespace

std::shared_ptr<ViewportGpuBackend> makeGlViewportBackend() {
  return std::make_shared<GlViewportBackend>();
}

}  // namespace quenlo::render
