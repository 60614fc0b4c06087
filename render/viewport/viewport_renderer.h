// Keeps the meshes of one viewport resident on the GPU.
//
// The renderer copies each new mesh of the content on a background upload,
// keeps drawing the previous scene until every mesh of the new one is
// resident (or has failed), and frees a mesh's GPU copy as soon as neither
// the current content nor the displayed scene uses it. A mesh's identity is
// its Mesh object: two models sharing one Mesh share one GPU copy.
//
// Every member runs on the GUI thread. Uploads run wherever the backend puts
// them and come back through a queued call guarded by a QPointer, carrying a
// token: a result whose token is not the current entry's is dropped, so a
// mesh cancelled and added again while its old upload runs still becomes
// resident through the new upload.
//
// On a software rasterizer resident meshes are drawn through corner tables
// (see corner_tables.h). When its owner holds them (a view that is shown,
// after each frame), the renderer gets the tables of its resident meshes,
// made by the backend off the GUI thread or shared with another renderer of
// the process that holds the same mesh's, and hands them to its frames;
// until they come, frames draw the plain soup, which gives the same pixels.
// Let go (a hidden view), it drops them, and they are freed when no
// renderer holds them.
#pragma once

#include <QImage>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "render/frame/corner_tables.h"
#include "render/frame/draw_request.h"
#include "render/frame/gpu_mesh.h"
#include "render/scene/scene_types.h"

namespace quenlo::render {

class RenderContext;

// What the viewport should show.
struct RenderContent {
  std::vector<SceneModel> models;
  SceneStyle style;
  std::optional<SectionPlane> section;
  std::optional<MeasureOverlay> measure;
  float density = 2.0f;  // pixels per point of the display
  bool rtl = false;
};

// The GPU work a viewport renderer hands off. Both operations return at
// once; their completions may run on any thread.
class ViewportGpuBackend {
 public:
  using UploadCompletion = std::function<void(std::shared_ptr<const GPUMesh>, bool cancelled)>;
  using ImageCompletion = std::function<void(std::optional<QImage>)>;
  using CornersCompletion = std::function<void(std::shared_ptr<const CornerTables>)>;

  virtual ~ViewportGpuBackend() = default;
  // Copies the mesh chunk by chunk, asking isCancelled before each chunk;
  // completes with nothing when refused or cancelled, and says whether
  // isCancelled reported cancellation.
  virtual void upload(std::shared_ptr<const mesh::Mesh> mesh, std::function<bool()> isCancelled,
                      UploadCompletion completion) = 0;
  // Renders one frame offscreen; nothing when it cannot.
  virtual void render(const DrawRequest& request, int width, int height,
                      ImageCompletion completion) = 0;
  // Makes the mesh's corner tables for chunks of chunkLimit triangles
  // (buildCornerTables); completes with nothing when isCancelled reported
  // cancellation.
  virtual void buildCorners(std::shared_ptr<const mesh::Mesh> mesh, int64_t chunkLimit,
                            std::function<bool()> isCancelled, CornersCompletion completion) = 0;
};

// The OpenGL backend: uploads and offscreen frames on the GPU service.
std::shared_ptr<ViewportGpuBackend> makeGlViewportBackend();

class ViewportRenderer final : public QObject {
 public:
  // `context` is the shared render context the frames are drawn with (may
  // be null where only residency is exercised).
  ViewportRenderer(std::shared_ptr<const RenderContext> context,
                   std::shared_ptr<ViewportGpuBackend> backend);
  // Cancels every upload and resumes every waiter (with alive = false, on a
  // later turn of the event loop).
  ~ViewportRenderer() override;

  const std::shared_ptr<const RenderContext>& context() const { return context_; }
  ViewportGpuBackend& backend() const { return *backend_; }

  const RenderContent& content() const { return content_; }
  const std::vector<SceneModel>& displayed() const { return displayed_; }

  // Stores the content; when its models differ from the previous ones,
  // starts the uploads of new meshes, cancels those no longer wanted and
  // updates the displayed scene.
  void setContent(RenderContent content);

  // The displayed models whose mesh has triangles and is resident, in order.
  std::vector<DrawModel> drawModels() const;

  // `resume` runs once nothing is uploading: at once (inside this call)
  // when nothing uploads now, otherwise on a later turn of the event loop
  // after the last upload of the moment finished, failed or was cancelled.
  // It receives false when the renderer was destroyed first.
  void waitForUploads(std::function<void(bool alive)> resume);

  bool isUploading() const { return !uploading_.empty(); }
  bool isResident(const mesh::Mesh* mesh) const { return meshes_.contains(mesh); }
  bool hasFailed(const mesh::Mesh* mesh) const { return failed_.contains(mesh); }
  std::size_t residentCount() const { return meshes_.size(); }

  // Holds the corner tables of the resident meshes drawn through them, those
  // missing asked for now, or lets go of them all (see above). Not held at
  // first.
  void holdCornerTables(bool hold);
  bool holdsCornerTables() const { return holdCorners_; }
  // Tables held now; whether some asked for are still to come.
  std::size_t cornerTableCount() const { return corners_.size(); }
  bool isWaitingForCornerTables() const;

  // Asks the owner for a redraw; tells the owner that an upload failed.
  std::function<void()> onNeedsDisplay;
  std::function<void()> onFailure;

 private:
  struct Upload {
    uint64_t token = 0;
    std::shared_ptr<std::atomic<bool>> cancelled;
  };
  struct Resident {
    std::shared_ptr<const mesh::Mesh> mesh;  // keeps the identity from being reused
    std::shared_ptr<const GPUMesh> gpu;
    bool hadCornerTables = false;  // once given its tables
  };

  void startUpload(const std::shared_ptr<const mesh::Mesh>& mesh);
  // Takes the tables of a resident mesh drawn through them, shared or made.
  void takeCornerTables(const std::shared_ptr<const mesh::Mesh>& mesh, const GPUMesh& gpu);
  // Drops them (and the wish for them) for meshes not kept.
  void dropCornerTables(const std::function<bool(const mesh::Mesh*)>& drop);
  friend struct CornerTableShare;
  void finishUpload(const std::shared_ptr<const mesh::Mesh>& mesh, uint64_t token,
                    std::shared_ptr<const GPUMesh> result, bool cancelled);
  void updateResidency();
  void resumeWaiters();

  std::shared_ptr<const RenderContext> context_;
  std::shared_ptr<ViewportGpuBackend> backend_;
  RenderContent content_;
  std::vector<SceneModel> displayed_;
  std::unordered_map<const mesh::Mesh*, Resident> meshes_;
  std::unordered_map<const mesh::Mesh*, Upload> uploading_;
  std::vector<std::function<void(bool)>> waiters_;
  std::unordered_set<const mesh::Mesh*> failed_;
  uint64_t nextToken_ = 1;
  bool holdCorners_ = false;
  std::unordered_map<const mesh::Mesh*, std::shared_ptr<const CornerTables>> corners_;
  std::unordered_set<const mesh::Mesh*> cornersWanted_;  // being made for this renderer
};

}  // namespace quenlo::render
