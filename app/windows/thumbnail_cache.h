// The process-wide cache of recent-file thumbnails: 240-pixel renders of
// models up to 100 MiB, made on the work runner at utility priority.
//
// Paths are the bytes the file system names the files by
// (app/base/path_bytes.h). Entries are keyed by canonical path and remember
// the file's size and modification time when it was read: a file changed on
// disk renders again, and each path holds one entry, so the cache is
// bounded by the paths seen.
// Entries are replaced, never evicted. A failed render (missing file, file
// over the limit, load error, no renderer) stores nothing, so the next
// request tries again. A render whose requester went away still enters the
// cache. Every method may be called from any thread; the map sits behind
// one mutex.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "mesh/read/load_options.h"

namespace quenlo::app {

class WorkRunner;

// Largest file that gets a thumbnail (100 MiB).
inline constexpr qint64 kThumbnailMaxFileBytes = 104'857'600;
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

class ThumbnailCache {
 public:
  // Bytes of the file at path; nothing when unknown.
  using SizeProbe = std::function<std::optional<qint64>(const QByteArray& path)>;
  using Renderer =
      std::function<std::optional<QImage>(const QByteArray& path, const std::function<bool()>& isCancelled)>;
  using Deliver = std::function<void(std::optional<QImage>)>;

  // Renders on `runner` (the shared runner when null) with `renderer`
  // (renderThumbnail when empty).
  explicit ThumbnailCache(WorkRunner* runner = nullptr, Renderer renderer = {});

  // The application's cache, made on first use.
  static ThumbnailCache& shared();

  // The cached image of the file as it is now on disk, or nothing.
  std::optional<QImage> cachedImage(const QByteArray& path) const;

  // Delivers the thumbnail of path to `deliver` on the GUI thread while
  // `receiver` exists: nothing for a missing file and a cached image, both
  // on the next turn of the event loop, else a render on the runner. The
  // render answers the runner's quit flag.
  void requestImage(const QByteArray& path, QObject* receiver, Deliver deliver);

  // Renders started since the cache was made (a missing file starts none).
  int renderCount() const { return renders_.load(); }
  qsizetype entryCount() const;

  // One thumbnail: nothing when the size passes the limit (a size that
  // cannot be read passes), when no regular file exists at path, when the
  // load fails or the renderer gives no image. The load uses 200,000 display
  // triangles, no closed check, 50,000,000 source triangles, colours, 10,000
  // archive entries, 2 GiB inflated and a ratio of 100.
  static std::optional<QImage> renderThumbnail(const QByteArray& path,
                                               const std::function<bool()>& isCancelled,
                                               const SizeProbe& sizeOf = {});
  static mesh::LoadOptions loadOptions();

 private:
  struct Entry {
    FileStamp stamp;
    QImage image;
  };
  // Shared with the render jobs, which may outlive a cache made by a test.
  struct Store {
    std::mutex lock;
    QHash<QByteArray, Entry> entries;  // by canonical path
    void put(const FileStamp& stamp, const QImage& image);
  };

  std::optional<QImage> lookup(const FileStamp& stamp) const;

  WorkRunner* runner_;
  Renderer renderer_;
  std::shared_ptr<Store> store_ = std::make_shared<Store>();
  std::atomic<int> renders_{0};
};

}  // namespace quenlo::app
