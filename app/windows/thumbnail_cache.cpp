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

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "app/base/app_settings.h"
#include "app/base/work_runner.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/memory.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/file_byte_stream.h"
#include "mesh/read/mesh_source.h"
#include "render/gl/thumbnail_renderer.h"

namespace quenlo::app {

namespace {

std::optional<qint64> statSize(const QByteArray& path) {
  struct stat status {};
  if (::stat(path.constData(), &status) != 0) return std::nullopt;
  return static_cast<qint64>(status.st_size);
}

// The whole text of `number`, as a 64-bit integer.
bool parseWhole(std::string_view number, qint64& value) {
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  return error == std::errc() && end == number.data() + number.size() && !number.empty();
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One line of the failure file, "<size> <modified ns> <path in hex>", a
// carriage return before its line feed allowed. The path is a canonical
// one: absolute, without a NUL byte. Nothing when the line is anything else.
std::optional<FileStamp> parseFailureLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const size_t first = line.find(' ');
  const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view hex = line.substr(second + 1);
  FileStamp stamp;
  if (!parseWhole(line.substr(0, first), stamp.size) || stamp.size < 0 ||
      !parseWhole(line.substr(first + 1, second - first - 1), stamp.modifiedNs))
    return std::nullopt;
  if (hex.empty() || hex.size() % 2 != 0 || !std::all_of(hex.begin(), hex.end(), isHexDigit))
    return std::nullopt;
  stamp.canonicalPath = QByteArray::fromHex(QByteArray(hex.data(), static_cast<qsizetype>(hex.size())));
  if (stamp.canonicalPath.front() != '/' || stamp.canonicalPath.contains('\0')) return std::nullopt;
  return stamp;
}

QByteArray failureLine(const FileStamp& stamp) {
  return QByteArray::number(stamp.size) + ' ' + QByteArray::number(stamp.modifiedNs) + ' ' +
         stamp.canonicalPath.toHex() + '\n';
}

// The bytes of the file at `path` when it is a regular file of at most
// `maxBytes`: checked with stat before it is opened, opened without
// blocking, and never read past the bound, also when it grows meanwhile.
std::optional<QByteArray> readSmallFile(const QString& path, int64_t maxBytes) {
  if (settingsFileRefusal(path, maxBytes)) return std::nullopt;
  try {
    mesh::FileByteStream stream(std::filesystem::path(QFile::encodeName(path).toStdString()));
    QByteArray bytes(static_cast<qsizetype>(maxBytes) + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
      const size_t n = stream.read(reinterpret_cast<uint8_t*>(bytes.data()) + filled,
                                   static_cast<size_t>(bytes.size() - filled));
      if (n == 0) break;
      filled += static_cast<qsizetype>(n);
    }
    if (filled > maxBytes) return std::nullopt;
    bytes.truncate(filled);
    return bytes;
  } catch (const mesh::MeshLoadError&) {
    return std::nullopt;  // missing, unreadable, or no longer a regular file
  }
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

QList<FileStamp> ThumbnailCache::rememberedFailures() const {
  std::lock_guard guard(store_->lock);
  QList<FileStamp> stamps;
  stamps.reserve(store_->failureOrder.size());
  for (const QByteArray& path : store_->failureOrder) stamps.append(store_->failures.value(path));
  return stamps;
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
// oldest first; a path may come again with a newer stamp, and its last line
// counts. It is read from the end, newest first, up to kThumbnailMaxFailures
// distinct paths, so its cost follows its length however it repeats
// itself. A line that does not parse is skipped.
void ThumbnailCache::Store::loadFailures() {
  if (failureFile.isEmpty()) return;
  const std::optional<QByteArray> text = readSmallFile(failureFile, kThumbnailFailureFileMaxBytes);
  if (!text) return;
  std::lock_guard guard(lock);
  std::string_view rest(text->constData(), static_cast<size_t>(text->size()));
  QList<QByteArray> newestFirst;
  while (!rest.empty() && newestFirst.size() < kThumbnailMaxFailures) {
    const size_t cut = rest.rfind('\n');
    const std::string_view line = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    rest = rest.substr(0, cut == std::string_view::npos ? 0 : cut);
    const std::optional<FileStamp> stamp = parseFailureLine(line);
    if (!stamp || failures.contains(stamp->canonicalPath)) continue;
    failures.insert(stamp->canonicalPath, *stamp);
    newestFirst.append(stamp->canonicalPath);
  }
  failureOrder = QList<QByteArray>(newestFirst.crbegin(), newestFirst.crend());
}

// Written whole and replaced at once. Only the newest entries that fit
// kThumbnailFailureFileMaxBytes are kept (in memory too), so that what is
// written is read back. Anything but a regular file in the file's place (a
// FIFO, a folder, a link to a device) is left as it is.
void ThumbnailCache::Store::saveFailuresLocked() {
  if (failureFile.isEmpty()) return;
  QList<QByteArray> newestFirst;
  qsizetype bytes = 0;
  for (qsizetype i = failureOrder.size(); i-- > 0;) {
    QByteArray line = failureLine(failures.value(failureOrder[i]));
    if (bytes + line.size() > kThumbnailFailureFileMaxBytes) {
      for (qsizetype dropped = 0; dropped <= i; ++dropped) failures.remove(failureOrder[dropped]);
      failureOrder.remove(0, i + 1);
      break;
    }
    bytes += line.size();
    newestFirst.append(std::move(line));
  }
  QByteArray text;
  text.reserve(bytes);
  for (auto line = newestFirst.crbegin(); line != newestFirst.crend(); ++line) text += *line;

  struct stat status {};
  if (::stat(QFile::encodeName(failureFile).constData(), &status) == 0 && !S_ISREG(status.st_mode)) return;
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
