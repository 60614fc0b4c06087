// A viewport GPU backend that the test drives by hand, and the event loop
// the renderer's queued calls need.
#pragma once

#include <QCoreApplication>

#include <memory>
#include <optional>
#include <vector>

#include "render/viewport/viewport_renderer.h"

namespace quenlo::render::testing {

// One QCoreApplication for the whole test program (a GUI test makes its own
// QApplication first, and this then reuses it).
inline void ensureApplication() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "render_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

// Delivers every queued call (several rounds: a resumed waiter may post).
inline void drainEvents() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

// Storage that counts its releases, so tests see GPU copies freed.
struct CountingStorage final : GPUChunkStorage {
  explicit CountingStorage(std::shared_ptr<int> released) : released(std::move(released)) {}
  ~CountingStorage() override { ++*released; }
  std::shared_ptr<int> released;
};

class FakeViewportBackend final : public ViewportGpuBackend {
 public:
  struct Upload {
    std::shared_ptr<const mesh::Mesh> mesh;
    std::function<bool()> isCancelled;
    UploadCompletion completion;
  };
  struct Render {
    DrawRequest request;
    int width = 0;
    int height = 0;
    ImageCompletion completion;
  };
  struct Corners {
    std::shared_ptr<const mesh::Mesh> mesh;
    int64_t chunkLimit = 0;
    std::function<bool()> isCancelled;
    CornersCompletion completion;
  };

  void upload(std::shared_ptr<const mesh::Mesh> mesh, std::function<bool()> isCancelled,
              UploadCompletion completion) override {
    uploads.push_back({std::move(mesh), std::move(isCancelled), std::move(completion)});
  }
  void render(const DrawRequest& request, int width, int height,
              ImageCompletion completion) override {
    renders.push_back({request, width, height, std::move(completion)});
  }
  void buildCorners(std::shared_ptr<const mesh::Mesh> mesh, int64_t chunkLimit,
                    std::function<bool()> isCancelled, CornersCompletion completion) override {
    corners.push_back({std::move(mesh), chunkLimit, std::move(isCancelled), std::move(completion)});
  }

  // A one-chunk GPU copy of the upload's mesh whose release bumps *released;
  // drawn through corner tables when `drawnThroughCorners` is set.
  std::shared_ptr<const GPUMesh> gpuFor(const Upload& u) {
    std::vector<GPUMesh::Chunk> chunks;
    chunks.push_back({u.mesh->triangleCount, std::make_unique<CountingStorage>(released)});
    const CornerIndices corners = drawnThroughCorners ? CornerIndices::inTables : CornerIndices::none;
    return std::make_shared<const GPUMesh>(std::move(chunks), u.mesh->triangleCount, false, corners);
  }
  // Completes upload i with a GPU copy, or with nothing (failed).
  void succeed(std::size_t i) { uploads.at(i).completion(gpuFor(uploads.at(i)), false); }
  void fail(std::size_t i) { uploads.at(i).completion(nullptr, false); }
  // Completes upload i the way a cancelled one ends.
  void endCancelled(std::size_t i) { uploads.at(i).completion(nullptr, true); }
  // Completes corner-table build i: made (unless its isCancelled reports
  // cancellation), or nothing.
  void buildCornersNow(std::size_t i) {
    Corners& c = corners.at(i);
    c.completion(buildCornerTables(c.mesh, c.chunkLimit, 1, c.isCancelled));
  }

  std::vector<Upload> uploads;
  std::vector<Render> renders;
  std::vector<Corners> corners;
  bool drawnThroughCorners = false;
  std::shared_ptr<int> released = std::make_shared<int>(0);
};

}  // namespace quenlo::render::testing
