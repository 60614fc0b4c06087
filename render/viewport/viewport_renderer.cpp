#include "render/viewport/viewport_renderer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <utility>

#include "render/gl/render_log.h"

namespace quenlo::render {
namespace {

bool hasTriangles(const SceneModel& model) { return model.mesh && model.mesh->triangleCount > 0; }

// Runs `job` on the GUI thread on a later turn of its event loop; nothing
// when there is no application any more.
template <class F>
void postToGuiThread(F&& job) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(app, std::forward<F>(job), Qt::QueuedConnection);
}

}  // namespace

ViewportRenderer::ViewportRenderer(std::shared_ptr<const RenderContext> context,
                                   std::shared_ptr<ViewportGpuBackend> backend)
    : context_(std::move(context)), backend_(std::move(backend)) {}

ViewportRenderer::~ViewportRenderer() {
  for (auto& [identity, upload] : uploading_) upload.cancelled->store(true);
  uploading_.clear();
  std::vector<std::function<void(bool)>> waiters = std::move(waiters_);
  waiters_.clear();
  for (auto& waiter : waiters) {
    if (!QCoreApplication::instance()) {
      waiter(false);
      continue;
    }
    postToGuiThread([waiter = std::move(waiter)] { waiter(false); });
  }
}

void ViewportRenderer::setContent(RenderContent content) {
  const bool sameModels = content.models == content_.models;
  content_ = std::move(content);
  if (sameModels) return;

  for (const SceneModel& model : content_.models) {
    if (!hasTriangles(model)) continue;
    const mesh::Mesh* identity = model.mesh.get();
    if (meshes_.contains(identity) || uploading_.contains(identity)) continue;
    startUpload(model.mesh);
  }

  std::unordered_set<const mesh::Mesh*> wanted;
  for (const SceneModel& model : content_.models) wanted.insert(model.mesh.get());
  for (auto it = uploading_.begin(); it != uploading_.end();) {
    if (wanted.contains(it->first)) {
      ++it;
      continue;
    }
    it->second.cancelled->store(true);
    it = uploading_.erase(it);
  }

  updateResidency();
}

void ViewportRenderer::startUpload(const std::shared_ptr<const mesh::Mesh>& mesh) {
  const mesh::Mesh* identity = mesh.get();
  const uint64_t token = nextToken_++;
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  uploading_[identity] = Upload{token, cancelled};
  // A retry starts from a clean slate: the mesh counts as failed again only
  // if this upload fails too.
  failed_.erase(identity);

  QPointer<ViewportRenderer> guard(this);
  backend_->upload(
      mesh, [cancelled] { return cancelled->load(); },
      [guard, mesh, token](std::shared_ptr<const GPUMesh> result, bool wasCancelled) {
        postToGuiThread([guard, mesh, token, result = std::move(result), wasCancelled]() mutable {
          if (guard) guard->finishUpload(mesh, token, std::move(result), wasCancelled);
        });
      });
}

void ViewportRenderer::finishUpload(const std::shared_ptr<const mesh::Mesh>& mesh, uint64_t token,
                                    std::shared_ptr<const GPUMesh> result, bool cancelled) {
  const mesh::Mesh* identity = mesh.get();
  auto entry = uploading_.find(identity);
  if (entry == uploading_.end() || entry->second.token != token) return;
  uploading_.erase(entry);

  if (result) {
    meshes_[identity] = Resident{mesh, std::move(result)};
    failed_.erase(identity);
  } else if (!cancelled) {
    logMeshUploadFailed();
    failed_.insert(identity);
    if (onFailure) onFailure();
  }

  updateResidency();
  if (onNeedsDisplay) onNeedsDisplay();
}

void ViewportRenderer::updateResidency() {
  bool complete = true;
  for (const SceneModel& model : content_.models) {
    if (!hasTriangles(model)) continue;
    const mesh::Mesh* identity = model.mesh.get();
    if (!meshes_.contains(identity) && !failed_.contains(identity)) {
      complete = false;
      break;
    }
  }
  if (complete) displayed_ = content_.models;

  std::unordered_set<const mesh::Mesh*> keep;
  for (const SceneModel& model : content_.models) keep.insert(model.mesh.get());
  for (const SceneModel& model : displayed_) keep.insert(model.mesh.get());
  std::erase_if(meshes_, [&](const auto& entry) { return !keep.contains(entry.first); });
  std::erase_if(failed_, [&](const mesh::Mesh* identity) { return !keep.contains(identity); });

  if (uploading_.empty()) resumeWaiters();
}

void ViewportRenderer::resumeWaiters() {
  std::vector<std::function<void(bool)>> waiters = std::move(waiters_);
  waiters_.clear();
  QPointer<ViewportRenderer> guard(this);
  for (auto& waiter : waiters) {
    // Checked again when it runs: an upload started meanwhile makes it wait on.
    postToGuiThread([guard, waiter = std::move(waiter)]() mutable {
      if (!guard) {
        waiter(false);
        return;
      }
      guard->waitForUploads(std::move(waiter));
    });
  }
}

std::vector<DrawModel> ViewportRenderer::drawModels() const {
  std::vector<DrawModel> out;
  out.reserve(displayed_.size());
  for (const SceneModel& model : displayed_) {
    if (!hasTriangles(model)) continue;
    auto resident = meshes_.find(model.mesh.get());
    if (resident == meshes_.end()) continue;
    out.push_back(DrawModel{resident->second.gpu, model.color, model.offset, model.useFileColors,
                            model.bounds()});
  }
  return out;
}

void ViewportRenderer::waitForUploads(std::function<void(bool alive)> resume) {
  if (uploading_.empty()) {
    resume(true);
    return;
  }
  waiters_.push_back(std::move(resume));
}

}  // namespace quenlo::render
