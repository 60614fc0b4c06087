#include "app/windows/thumbnail_cache.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

#include "app/base/work_runner.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/memory.h"
#include "mesh/mesh_load_error.h"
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

ThumbnailCache::ThumbnailCache(WorkRunner* runner, Renderer renderer, QString failureFile) {
  store_->runner = runner;
  store_->renderer = std::move(renderer);
  if (!store_->renderer) {
    store_->renderer = [](const QByteArray& path, const std::function<bool()>& isCancelled) {
      return renderThumbnailResult(path, isCancelled);
    };
  }
  store_->failureFile = std::move(failureFile);
  store_->loadFailures();
}

ThumbnailCache& ThumbnailCache::shared() {
  static ThumbnailCache cache(
      nullptr, {},
      QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
          .filePath(QStringLiteral("Quenlo/thumbnail-failures")));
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

bool ThumbnailCache::failed(const FileStamp& stamp) const {
  std::lock_guard guard(store_->lock);
  const auto found = store_->failures.constFind(stamp.canonicalPath);
  return found != store_->failures.cend() && *found == stamp;
}

bool ThumbnailCache::isRememberedFailure(const QByteArray& path) const {
  const std::optional<FileStamp> stamp = fileStamp(path);
  return stamp && failed(*stamp);
}

qsizetype ThumbnailCache::entryCount() const {
  std::lock_guard guard(store_->lock);
  return store_->entries.size();
}

void ThumbnailCache::requestImage(const QByteArray& path, QObject* receiver, Deliver deliver) {
  // A missing file and a remembered failure get the plain tile without a
  // render; a cached one its image. All arrive on the next turn of the event
  // loop, like a render.
  const std::optional<FileStamp> stamp = fileStamp(path);
  std::optional<QImage> cached = stamp ? lookup(*stamp) : std::nullopt;
  if (!stamp || cached || failed(*stamp)) {
    QTimer::singleShot(0, receiver, [deliver = std::move(deliver), cached = std::move(cached)] {
      deliver(cached);
    });
    return;
  }
  ++renders_;
  {
    std::lock_guard guard(store_->lock);
    store_->pending.push_back(Pending{path, QPointer<QObject>(receiver), std::move(deliver)});
  }
  startNext(store_);
}

void ThumbnailCache::startNext(const std::shared_ptr<Store>& store) {
  Pending next;
  {
    std::lock_guard guard(store->lock);
    if (store->rendering || store->pending.empty()) return;
    next = std::move(store->pending.front());
    store->pending.pop_front();
    store->rendering = true;
  }
  WorkRunner& runner = store->runner ? *store->runner : WorkRunner::shared();
  const std::shared_ptr<CancelFlag> flag = runner.post(
      WorkPriority::utility, [store, next](const CancelFlag& flag) {
        std::optional<QImage> image;
        // Stamped before reading: a file that changes during the render is
        // rendered again next time.
        const std::optional<FileStamp> stamp = fileStamp(next.path);
        if (stamp && !flag.isCancelled()) {
          ThumbnailResult result;
          try {
            result = store->renderer(next.path, [&flag] { return flag.isCancelled(); });
          } catch (...) {
            result = ThumbnailResult();
          }
          if (result.image) store->put(*stamp, *result.image);
          else if (result.fileFailed && !flag.isCancelled()) store->fail(*stamp);
          image = std::move(result.image);
        }
        {
          std::lock_guard guard(store->lock);
          store->rendering = false;
        }
        // The answer goes to the requester on the GUI thread while it exists;
        // the next render starts whatever became of this one.
        if (QCoreApplication* app = QCoreApplication::instance()) {
          QMetaObject::invokeMethod(
              app, [receiver = next.receiver, deliver = next.deliver, image = std::move(image)] {
                if (receiver) deliver(image);
              },
              Qt::QueuedConnection);
        }
        if (!flag.isCancelled()) startNext(store);
      });
  if (flag->isCancelled()) {
    // The runner has shut down: nothing more will render.
    std::lock_guard guard(store->lock);
    store->rendering = false;
    store->pending.clear();
  }
}

void ThumbnailCache::Store::put(const FileStamp& stamp, const QImage& image) {
  std::lock_guard guard(lock);
  entries.insert(stamp.canonicalPath, Entry{stamp, image});
}

void ThumbnailCache::Store::fail(const FileStamp& stamp) {
  std::lock_guard guard(lock);
  failures.insert(stamp.canonicalPath, stamp);
  failureOrder.removeAll(stamp.canonicalPath);
  failureOrder.append(stamp.canonicalPath);
  while (failureOrder.size() > kThumbnailMaxFailures) failures.remove(failureOrder.takeFirst());
  saveFailuresLocked();
}

// The failure file: one line per file, "<size> <modified ns> <path in hex>",
// oldest first. Read only when it is a regular file of at most 1 MiB; a
// line that does not parse is skipped.
void ThumbnailCache::Store::loadFailures() {
  if (failureFile.isEmpty()) return;
  struct stat status {};
  const QByteArray name = QFile::encodeName(failureFile);
  if (::stat(name.constData(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > 1'048'576) return;
  QFile file(failureFile);
  if (!file.open(QIODevice::ReadOnly)) return;
  const QList<QByteArray> lines = file.readAll().split('\n');
  std::lock_guard guard(lock);
  for (const QByteArray& line : lines) {
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() != 3) continue;
    bool sizeOk = false, timeOk = false;
    FileStamp stamp;
    stamp.size = fields[0].toLongLong(&sizeOk);
    stamp.modifiedNs = fields[1].toLongLong(&timeOk);
    stamp.canonicalPath = QByteArray::fromHex(fields[2]);
    if (!sizeOk || !timeOk || stamp.canonicalPath.isEmpty()) continue;
    failures.insert(stamp.canonicalPath, stamp);
    failureOrder.removeAll(stamp.canonicalPath);
    failureOrder.append(stamp.canonicalPath);
  }
  while (failureOrder.size() > kThumbnailMaxFailures) failures.remove(failureOrder.takeFirst());
}

void ThumbnailCache::Store::saveFailuresLocked() const {
  if (failureFile.isEmpty()) return;
  QByteArray text;
  for (const QByteArray& path : failureOrder) {
    const FileStamp& stamp = failures[path];
    text += QByteArray::number(stamp.size) + ' ' + QByteArray::number(stamp.modifiedNs) + ' ' + path.toHex() + '\n';
  }
  QDir().mkpath(QFileInfo(failureFile).absolutePath());
  QSaveFile file(failureFile);
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(text);
  file.commit();  // a failed write leaves the former file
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
  return renderThumbnailResult(path, isCancelled, sizeOf).image;
}

ThumbnailResult ThumbnailCache::renderThumbnailResult(const QByteArray& path,
                                                      const std::function<bool()>& isCancelled,
                                                      const SizeProbe& sizeOf, int64_t memoryBytes) {
  const std::optional<qint64> size = sizeOf ? sizeOf(path) : statSize(path);
  if (size && *size > kThumbnailMaxFileBytes) return ThumbnailResult(std::nullopt, true);
  if (!fileStamp(path)) return {};
  std::shared_ptr<const mesh::LoadedModel> model;
  try {
    // A thumbnail holds far less than a viewer load may: a file whose
    // arrays grow past the bound fails here as too large.
    const mesh::LoadMemoryScope memory(isCancelled, memoryBytes);
    const mesh::MeshSource source =
        mesh::MeshSource::file(std::filesystem::path(path.toStdString()));
    model = mesh::MeshLoader::load(source, loadOptions(), {}, isCancelled);
  } catch (const mesh::MeshLoadError& e) {
    return ThumbnailResult(std::nullopt, e.kind != mesh::MeshLoadError::Kind::cancelled);
  } catch (...) {
    return ThumbnailResult(std::nullopt, !(isCancelled && isCancelled()));
  }
  if (!model || !model->mesh) return {};
  return render::ThumbnailRenderer::render(
      *model->mesh, render::RGBA::fromArgb(kThumbnailModelArgb, true), render::RGBA{0, 0, 0, 0},
      kThumbnailPixels, true, render::ViewMode::solid);
}

}  // namespace quenlo::app
