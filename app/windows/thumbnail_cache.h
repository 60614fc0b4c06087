// The process-wide cache of recent-file thumbnails: 240-pixel renders of
// models up to 100 MiB, made on the work runner at utility priority, one at
// a time, each load bounded to kThumbnailMemoryBytes of model arrays (far
// below what a viewer load may hold).
//
// Paths are the bytes the file system names the files by
// (app/base/path_bytes.h). Entries are keyed by canonical path and remember
// the file's size and modification time when it was read: a file changed on
// disk renders again, and each path holds one entry, so the cache is
// bounded by the paths seen.
// Entries are replaced, never evicted. A render whose file failed (over the
// size limit, a load error, over the memory bound) is remembered with the
// file's stamp, in memory and in the failure file when the cache has one:
// that file keeps the plain tile, in this process and the next ones,
// without being read again until its size or modification time changes.
// Nothing is remembered when the render was cancelled or no renderer could
// draw, so the next request tries again. A render whose requester went away
// still enters the cache. Every method may be called from any thread; the
// state sits behind one mutex.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "mesh/read/load_options.h"

namespace quenlo::app {

class WorkRunner;

// Largest file that gets a thumbnail (100 MiB).
inline constexpr qint64 kThumbnailMaxFileBytes = 104'857'600;
// Most bytes a thumbnail's load may grow its model arrays to (128 MiB).
inline constexpr int64_t kThumbnailMemoryBytes = 134'217'728;
// Most failures the failure file remembers (the oldest go first).
inline constexpr int kThumbnailMaxFailures = 200;
// Most bytes of the failure file: a larger one is not read, and the writer
// drops the oldest entries where long paths would pass it (1 MiB).
inline constexpr int64_t kThumbnailFailureFileMaxBytes = 1'048'576;
inline constexpr uint32_t kThumbnailModelArgb = 0xFFF08A24;
inline constexpr int kThumbnailPixels = 240;

// What a cache entry stands for: the file as it was when it was read.
struct FileStamp {
  QByteArray canonicalPath;
  qint64 size = 0;
  qint64 modifiedNs = 0;  // modification time, nanoseconds since the epoch
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of a regular file (links followed); nothing for a missing file
// or anything else.
std::optional<FileStamp> fileStamp(const QByteArray& path);

// What one render gave: the image, or whether the file itself failed (and
// is not to be read again while it stays as it is).
struct ThumbnailResult {
  ThumbnailResult(std::optional<QImage> image = std::nullopt, bool fileFailed = false)  // NOLINT: implicit
      : image(std::move(image)), fileFailed(fileFailed) {}
  std::optional<QImage> image;
  bool fileFailed = false;
};

class ThumbnailCache {
 public:
  // Bytes of the file at path; nothing when unknown.
  using SizeProbe = std::function<std::optional<qint64>(const QByteArray& path)>;
  using Renderer =
      std::function<ThumbnailResult(const QByteArray& path, const std::function<bool()>& isCancelled)>;
  using Deliver = std::function<void(std::optional<QImage>)>;

  // Renders on `runner` (the shared runner when null) with `renderer`
  // (renderThumbnailResult when empty). `failureFile`, when not empty, is
  // where failed files are remembered across runs.
  explicit ThumbnailCache(WorkRunner* runner = nullptr, Renderer renderer = {}, QString failureFile = {});

  // The application's cache, made on first use; it remembers failures in
  // "Quenlo/thumbnail-failures" of the user's configuration folder.
  static ThumbnailCache& shared();

  // The cached image of the file as it is now on disk, or nothing.
  std::optional<QImage> cachedImage(const QByteArray& path) const;

  // Delivers the thumbnail of path to `deliver` on the GUI thread while
  // `receiver` exists: nothing for a missing file and a cached image, both
  // on the next turn of the event loop, else a render on the runner. The
  // render answers the runner's quit flag.
  void requestImage(const QByteArray& path, QObject* receiver, Deliver deliver);

  // Renders started since the cache was made (a missing file, a cached
  // image and a remembered failure start none).
  int renderCount() const { return renders_.load(); }
  qsizetype entryCount() const;
  // Whether the file, as it is now on disk, is remembered as failed.
  bool isRememberedFailure(const QByteArray& path) const;
  // The remembered failures, oldest first.
  QList<FileStamp> rememberedFailures() const;

  // One thumbnail: nothing when the size passes the limit (a size that
  // cannot be read passes), when no regular file exists at path, when the
  // load fails (also for passing `memoryBytes` of model arrays) or the
  // renderer gives no image. The load uses 200,000 display triangles, no
  // closed check, 50,000,000 source triangles, colours, 10,000 archive
  // entries, 2 GiB inflated and a ratio of 100. fileFailed is set for a
  // size over the limit and a load that failed other than by cancellation.
  static ThumbnailResult renderThumbnailResult(const QByteArray& path, const std::function<bool()>& isCancelled,
                                               const SizeProbe& sizeOf = {},
                                               int64_t memoryBytes = kThumbnailMemoryBytes);
  static std::optional<QImage> renderThumbnail(const QByteArray& path,
                                               const std::function<bool()>& isCancelled,
                                               const SizeProbe& sizeOf = {});
  static mesh::LoadOptions loadOptions();

 private:
  struct Entry {
    FileStamp stamp;
    QImage image;
  };
  struct Pending {
    QByteArray path;
    QPointer<QObject> receiver;
    Deliver deliver;
  };
  // Shared with the render jobs, which may outlive a cache made by a test.
  struct Store {
    std::mutex lock;
    QHash<QByteArray, Entry> entries;      // by canonical path
    QHash<QByteArray, FileStamp> failures;  // by canonical path
    QList<QByteArray> failureOrder;         // oldest first
    QString failureFile;
    WorkRunner* runner = nullptr;
    Renderer renderer;
    std::deque<Pending> pending;  // waiting for the render in progress
    bool rendering = false;
    void put(const FileStamp& stamp, const QImage& image);
    void fail(const FileStamp& stamp);
    void loadFailures();
    void saveFailuresLocked();
  };

  std::optional<QImage> lookup(const FileStamp& stamp) const;
  bool failed(const FileStamp& stamp) const;
  // Starts the next pending render unless one is in progress.
  static void startNext(const std::shared_ptr<Store>& store);

  std::shared_ptr<Store> store_ = std::make_shared<Store>();
  std::atomic<int> renders_{0};
};

}  // namespace quenlo::app
