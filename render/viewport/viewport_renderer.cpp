#include "render/viewport/viewport_renderer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <utility>

#include "render/gl/render_log.h"
#include "render/gl/software_heap.h"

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

// The corner tables of the process's renderers, by mesh: the tables while
// some renderer holds them, and the one build under way with the renderers
// that wait for it. GUI thread only.
struct CornerTableShare {
  struct Entry {
    std::weak_ptr<const CornerTables> tables;
    std::shared_ptr<std::atomic<bool>> cancelled;  // of the build under way; null when none
    std::vector<QPointer<ViewportRenderer>> waiting;
  };

  static std::unordered_map<const mesh::Mesh*, Entry>& entries() {
    static std::unordered_map<const mesh::Mesh*, Entry> map;
    return map;
  }

  // An entry with neither tables nor a build goes.
  static void tidy(std::unordered_map<const mesh::Mesh*, Entry>::iterator it) {
    if (it->second.tables.expired() && !it->second.cancelled) entries().erase(it);
  }

  static void request(ViewportRenderer& r, const std::shared_ptr<const mesh::Mesh>& mesh,
                      const GPUMesh& gpu) {
    Entry& e = entries()[mesh.get()];
    std::shared_ptr<const CornerTables> held = e.tables.lock();
    if (held && held->mesh == mesh && held->fit(gpu)) {
      r.corners_[mesh.get()] = std::move(held);
      return;
    }
    r.cornersWanted_.insert(mesh.get());
    e.waiting.emplace_back(&r);
    if (e.cancelled) return;  // under way
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    e.cancelled = cancelled;
    // The renderer's chunks: the first is as long as the limit, unless it
    // is the only one.
    const int64_t limit =
        gpu.chunks.size() > 1 ? gpu.chunks.front().triangles : std::max<int64_t>(gpu.triangleCount, 1);
    r.backend_->buildCorners(
        mesh, limit, [cancelled] { return cancelled->load(); },
        [mesh, cancelled](std::shared_ptr<const CornerTables> tables) {
          postToGuiThread([mesh, cancelled, tables = std::move(tables)]() mutable {
            finish(mesh, cancelled, std::move(tables));
          });
        });
  }

  static void finish(const std::shared_ptr<const mesh::Mesh>& mesh,
                     const std::shared_ptr<std::atomic<bool>>& cancelled,
                     std::shared_ptr<const CornerTables> tables) {
    auto it = entries().find(mesh.get());
    if (it == entries().end() || it->second.cancelled != cancelled) return;  // given up
    Entry& e = it->second;
    e.cancelled.reset();
    if (tables) e.tables = tables;
    std::vector<QPointer<ViewportRenderer>> waiting = std::move(e.waiting);
    e.waiting.clear();
    bool firstTables = false;
    for (const QPointer<ViewportRenderer>& r : waiting) {
      if (!r || !r->cornersWanted_.erase(mesh.get()) || !tables) continue;
      auto resident = r->meshes_.find(mesh.get());
      if (resident == r->meshes_.end() || !tables->fit(*resident->second.gpu)) continue;
      r->corners_[mesh.get()] = tables;
      firstTables = firstTables || !resident->second.hadCornerTables;
      resident->second.hadCornerTables = true;
    }
    // The frames of a mesh just made resident drew all its triangles until
    // now, with nothing culled, and left the heap of that behind; what they
    // draw from now on needs much less. (A view shown again has its first
    // frames cull, and keeps their heap for the frames that follow.)
    if (firstTables) SoftwareHeap::returnSoon(SoftwareHeap::keptForFastFrames);
    tables.reset();
    tidy(it);
  }

  // The renderer no longer waits for the mesh's tables nor holds them; a
  // build nobody waits for is cancelled.
  static void forget(ViewportRenderer& r, const mesh::Mesh* mesh) {
    auto it = entries().find(mesh);
    if (it == entries().end()) return;
    Entry& e = it->second;
    std::erase_if(e.waiting, [&](const QPointer<ViewportRenderer>& w) { return !w || w == &r; });
    if (e.waiting.empty() && e.cancelled) {
      e.cancelled->store(true);
      e.cancelled.reset();
    }
    tidy(it);
  }
};

ViewportRenderer::ViewportRenderer(std::shared_ptr<const RenderContext> context,
                                   std::shared_ptr<ViewportGpuBackend> backend)
    : context_(std::move(context)), backend_(std::move(backend)) {}

ViewportRenderer::~ViewportRenderer() {
  holdCornerTables(false);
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
  dropCornerTables([&](const mesh::Mesh* identity) { return !keep.contains(identity); });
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
    auto corners = corners_.find(model.mesh.get());
    out.push_back(DrawModel{resident->second.gpu, model.color, model.offset, model.useFileColors,
                            model.bounds(), corners != corners_.end() ? corners->second : nullptr});
  }
  return out;
}

void ViewportRenderer::holdCornerTables(bool hold) {
  if (!hold) {
    if (!holdCorners_) return;
    holdCorners_ = false;
    dropCornerTables([](const mesh::Mesh*) { return true; });
    return;
  }
  holdCorners_ = true;
  for (const auto& [identity, resident] : meshes_)
    if (resident.gpu->corners == CornerIndices::inTables) takeCornerTables(resident.mesh, *resident.gpu);
}

bool ViewportRenderer::isWaitingForCornerTables() const { return !cornersWanted_.empty(); }

void ViewportRenderer::takeCornerTables(const std::shared_ptr<const mesh::Mesh>& mesh, const GPUMesh& gpu) {
  if (corners_.contains(mesh.get()) || cornersWanted_.contains(mesh.get())) return;
  CornerTableShare::request(*this, mesh, gpu);
}

void ViewportRenderer::dropCornerTables(const std::function<bool(const mesh::Mesh*)>& drop) {
  std::vector<const mesh::Mesh*> gone;
  for (const auto& [identity, tables] : corners_)
    if (drop(identity)) gone.push_back(identity);
  for (const mesh::Mesh* identity : cornersWanted_)
    if (drop(identity)) gone.push_back(identity);
  for (const mesh::Mesh* identity : gone) {
    corners_.erase(identity);
    cornersWanted_.erase(identity);
    CornerTableShare::forget(*this, identity);
  }
}

void ViewportRenderer::waitForUploads(std::function<void(bool alive)> resume) {
  if (uploading_.empty()) {
    resume(true);
    return;
  }
  waiters_.push_back(std::move(resume));
}

}  // namespace quenlo::render
