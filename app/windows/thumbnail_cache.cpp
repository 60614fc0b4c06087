#include "app/windows/thumbnail_cache.h"

#include <QTimer>

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

#include "app/base/work_runner.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/read/mesh_source.h"
#include "render/gl/thumbnail_renderer.h"

namespace quenlo::app {

namespace {

std::optional<qint64> statSize(const QByteArray& path) {
  struct stat status {};
  if (::stat(path.constData(), &status) != 0) return std::nullopt;
  return static_cast<qint64>(status.st_size);
}

}  // namespace

std::optional<FileStamp> fileStamp(const QByteArray& path) {
  struct stat status {};
  if (path.isEmpty() || path.contains('\0') || ::stat(path.constData(), &status) != 0 ||
      !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.constData(), nullptr),
                                                      &std::free);
  if (!resolved) return std::nullopt;
  FileStamp stamp;
  stamp.canonicalPath = QByteArray(resolved.get());
  stamp.size = static_cast<qint64>(status.st_size);
  stamp.modifiedNs = static_cast<qint64>(status.st_mtim.tv_sec) * 1'000'000'000 +
                     static_cast<qint64>(status.st_mtim.tv_nsec);
  return stamp;
}

ThumbnailCache::ThumbnailCache(WorkRunner* runner, Renderer renderer)
    : runner_(runner), renderer_(std::move(renderer)) {
  if (!renderer_) {
    renderer_ = [](const QByteArray& path, const std::function<bool()>& isCancelled) {
      return renderThumbnail(path, isCancelled);
    };
  }
}

ThumbnailCache& ThumbnailCache::shared() {
  static ThumbnailCache cache;
  return cache;
}

std::optional<QImage> ThumbnailCache::cachedImage(const QByteArray& path) const {
  const std::optional<FileStamp> stamp = fileStamp(path);
  return stamp ? lookup(*stamp) : std::nullopt;
}

std::optional<QImage> ThumbnailCache::lookup(const FileStamp& stamp) const {
  std::lock_guard guard(store_->lock);
  const auto found = store_->entries.constFind(stamp.canonicalPath);
  if (found == store_->entries.cend() || found->stamp != stamp) return std::nullopt;
  return found->image;
}

qsizetype ThumbnailCache::entryCount() const {
  std::lock_guard guard(store_->lock);
  return store_->entries.size();
}

void ThumbnailCache::requestImage(const QByteArray& path, QObject* receiver, Deliver deliver) {
  // A missing file gets the placeholder without a render; a cached one its
  // image. Both arrive on the next turn of the event loop, like a render.
  const std::optional<FileStamp> stamp = fileStamp(path);
  std::optional<QImage> cached = stamp ? lookup(*stamp) : std::nullopt;
  if (!stamp || cached) {
    QTimer::singleShot(0, receiver, [deliver = std::move(deliver), cached = std::move(cached)] {
      deliver(cached);
    });
    return;
  }
  ++renders_;
  WorkRunner& runner = runner_ ? *runner_ : WorkRunner::shared();
  runner.run(
      WorkPriority::utility, receiver,
      [store = store_, renderer = renderer_, path](const CancelFlag& flag) -> std::optional<QImage> {
        // Stamped before reading: a file that changes during the render is
        // rendered again next time.
        const std::optional<FileStamp> stamp = fileStamp(path);
        if (!stamp) return std::nullopt;
        std::optional<QImage> image = renderer(path, [&flag] { return flag.isCancelled(); });
        if (image) store->put(*stamp, *image);
        return image;
      },
      [deliver = std::move(deliver)](WorkOutcome<std::optional<QImage>> outcome) {
        deliver(outcome.value ? std::move(*outcome.value) : std::nullopt);
      });
}

void ThumbnailCache::Store::put(const FileStamp& stamp, const QImage& image) {
  std::lock_guard guard(lock);
  entries.insert(stamp.canonicalPath, Entry{stamp, image});
}

mesh::LoadOptions ThumbnailCache::loadOptions() {
  mesh::LoadOptions options;
  options.maxDisplayTriangles = 200'000;
  options.closedCheckMaxTriangles = 0;
  options.maxSourceTriangles = 50'000'000;
  options.readColors = true;
  options.maxArchiveEntries = 10'000;
  options.maxUncompressedBytes = 2'147'483'648;
  options.maxCompressionRatio = 100;
  return options;
}

std::optional<QImage> ThumbnailCache::renderThumbnail(const QByteArray& path,
                                                      const std::function<bool()>& isCancelled,
                                                      const SizeProbe& sizeOf) {
  const std::optional<qint64> size = sizeOf ? sizeOf(path) : statSize(path);
  if (size && *size > kThumbnailMaxFileBytes) return std::nullopt;
  if (!fileStamp(path)) return std::nullopt;
  std::shared_ptr<const mesh::LoadedModel> model;
  try {
    const mesh::MeshSource source =
        mesh::MeshSource::file(std::filesystem::path(path.toStdString()));
    model = mesh::MeshLoader::load(source, loadOptions(), {}, isCancelled);
  } catch (...) {
    return std::nullopt;
  }
  if (!model || !model->mesh) return std::nullopt;
  return render::ThumbnailRenderer::render(
      *model->mesh, render::RGBA::fromArgb(kThumbnailModelArgb, true), render::RGBA{0, 0, 0, 0},
      kThumbnailPixels, true, render::ViewMode::solid);
}

}  // namespace quenlo::app
