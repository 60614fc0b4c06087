// The recent-file thumbnail cache with real renders of demo models.
#include "app/windows/thumbnail_cache.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/base/work_runner.h"
#include "mesh/geometry/demo_models.h"
#include "mesh/memory.h"
#include "tests/render/gl_test_environment.h"

namespace quenlo::app {
namespace {

using namespace quenlo::render::testing;

// GoogleTest takes ownership of the registered environment and deletes it, so this pointer must
// never be deleted here. The initializer runs before main, and so before RUN_ALL_TESTS, which sets
// the environment up ahead of the first test.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtGlEnvironment);

// GoogleTest builds a new fixture for each test, so folder and runner are not shared between
// tests. The caches are locals of the test bodies and are destroyed before the runner_ they point
// to.
class ThumbnailCacheTest : public GlTest {
 protected:
  // The name is given without its extension: a second write of "cube" replaces the first model at
  // the same path, and "broken" lands on broken.stl.
  QByteArray writeModel(mesh::DemoModel model, const char* name) {
    const auto path = mesh::DemoModels::write(model, folder_.path().toStdString(),
                                              mesh::DemoFileFormat::stlBinary, name);
    return QByteArray::fromStdString(path.string());
  }
  // Only builds the path and creates nothing. The result is in the file system's own bytes, as
  // symlink, rename and unlink take it.
  QByteArray file(const char* name) const { return QFile::encodeName(folder_.filePath(QString::fromUtf8(name))); }

  // Requests one image and runs the event loop until it arrives.
  std::optional<QImage> request(ThumbnailCache& cache, const QByteArray& path) {
    QObject receiver;
    // A flag of its own is needed because an empty result is a valid answer, meaning that there is
    // no image. The callback writes to these locals by reference, so the function must not return
    // before it has run.
    bool arrived = false;
    std::optional<QImage> result;
    cache.requestImage(path, &receiver, [&](std::optional<QImage> image) {
      result = std::move(image);
      arrived = true;
    });
    while (!arrived) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return result;
  }

  QTemporaryDir folder_;
  WorkRunner runner_{2};
};

// QImage::pixel gives a QRgb whatever the image's format, so alpha runs from 0 (transparent) to
// 255 (opaque).
int alphaAt(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)); }

TEST_F(ThumbnailCacheTest, RendersOnceThenServesTheCacheUntilTheFileChanges) {
  ThumbnailCache cache(&runner_);
  const QByteArray cube = writeModel(mesh::DemoModel::calibrationCube, "cube");
  const std::optional<QImage> first = request(cache, cube);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), QSize(kThumbnailPixels, kThumbnailPixels));
  EXPECT_EQ(alphaAt(*first, 0, 0), 0) << "the background is transparent";
  EXPECT_EQ(alphaAt(*first, 120, 120), 255) << "the model fills the middle";
  EXPECT_EQ(cache.renderCount(), 1);

  const std::optional<QImage> second = request(cache, cube);
  ASSERT_TRUE(second);
  // Copies of a QImage keep the same cacheKey as long as they share their pixels, so equal keys
  // show that no second image was made.
  EXPECT_EQ(second->cacheKey(), first->cacheKey()) << "the same image, not a new render";
  EXPECT_EQ(cache.renderCount(), 1);

  // Another file under the same path, with a later modification time.
  writeModel(mesh::DemoModel::gear, "cube");
  // Two writes in quick succession can carry the same time on a coarse file clock. Five seconds on
  // top of the new file's time make the change certain to show.
  const auto later = std::filesystem::last_write_time(cube.toStdString()) + std::chrono::seconds(5);
  std::filesystem::last_write_time(cube.toStdString(), later);
  // Nothing was requested since the file changed, so the lookup itself has to notice that the old
  // entry no longer fits.
  EXPECT_FALSE(cache.cachedImage(cube));
  const std::optional<QImage> changed = request(cache, cube);
  ASSERT_TRUE(changed);
  EXPECT_EQ(cache.renderCount(), 2);
  EXPECT_NE(changed->cacheKey(), first->cacheKey());
  EXPECT_EQ(cache.entryCount(), 1) << "one entry per path";

  // A link to the same file shares the entry.
  const QByteArray link = file("link.stl");
  // The link is never requested, only looked up, so a hit can come from nowhere but the entry made
  // for the cube.
  ASSERT_EQ(symlink(cube.constData(), link.constData()), 0);
  EXPECT_TRUE(cache.cachedImage(link));
}

// A name that is not UTF-8 is read by its own bytes; a NUL byte makes no
// path.
TEST_F(ThumbnailCacheTest, NamesAreTheirBytes) {
  ThumbnailCache cache(&runner_);
  const QByteArray cube = writeModel(mesh::DemoModel::calibrationCube, "cube");
  // The bytes ff and fe occur in no valid UTF-8 text. They are appended after encoding, and the
  // file is renamed with the C function, because a trip through QString would not keep them.
  const QByteArray odd = file("odd") + "\xff\xfe.stl";
  ASSERT_EQ(std::rename(cube.constData(), odd.constData()), 0);
  ASSERT_TRUE(request(cache, odd));
  ASSERT_TRUE(fileStamp(odd));
  EXPECT_TRUE(fileStamp(odd)->canonicalPath.endsWith("/odd\xff\xfe.stl"));
  // QByteArrayLiteral keeps the bytes after the NUL, where a plain C string would end at it. Cut
  // at the NUL, the path would name the existing odd file, so a path that is not rejected would
  // wrongly be answered with that file's data.
  EXPECT_FALSE(fileStamp(odd + QByteArrayLiteral("\0/x")));
  EXPECT_FALSE(request(cache, odd + QByteArrayLiteral("\0/x")));
  // QTemporaryDir cannot remove the name.
  EXPECT_EQ(unlink(odd.constData()), 0);
}

TEST_F(ThumbnailCacheTest, MissingOrFailingFilesGiveNothingAndAreNotCached) {
  ThumbnailCache cache(&runner_);
  EXPECT_FALSE(request(cache, file("deleted.stl")));
  EXPECT_FALSE(request(cache, QFile::encodeName(folder_.path()))) << "a folder is no model";

  const QByteArray broken = file("broken.stl");
  QFile out(QFile::decodeName(broken));
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  // The text starts as a proper ASCII STL and stops in the middle of a vertex, after two of its
  // three coordinates.
  out.write("solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0\n");
  out.close();
  EXPECT_FALSE(request(cache, broken));
  // Covers all three requests above: the absent file, the folder and the broken model.
  EXPECT_EQ(cache.entryCount(), 0);

  // Repaired (another size and time), it is read again and renders.
  writeModel(mesh::DemoModel::calibrationCube, "broken");
  EXPECT_TRUE(request(cache, broken));
  EXPECT_EQ(cache.entryCount(), 1);
}

TEST_F(ThumbnailCacheTest, FailedRendersAreTriedAgain) {
  // Atomic because the renderer may run on a thread of the runner while the test reads the count.
  std::atomic<int> calls = 0;
  ThumbnailCache cache(&runner_, [&](const QByteArray&, const std::function<bool()>&)
                                     -> std::optional<QImage> {
    if (++calls == 1) return std::nullopt;
    // Only the presence of an image matters here; its pixels are neither set nor read.
    return QImage(4, 4, QImage::Format_ARGB32_Premultiplied);
  });
  const QByteArray cube = writeModel(mesh::DemoModel::calibrationCube, "cube");
  EXPECT_FALSE(request(cache, cube));
  EXPECT_TRUE(request(cache, cube));
  EXPECT_TRUE(request(cache, cube));
  // The first request makes call 1, which fails; the second makes call 2, which gives an image;
  // the third is served from the cache and makes none.
  EXPECT_EQ(calls.load(), 2);
}

TEST_F(ThumbnailCacheTest, TheHundredMebibyteLimitCountsExactly) {
  const QByteArray cube = writeModel(mesh::DemoModel::calibrationCube, "cube");
  const auto never = [] { return false; };
  struct Case {
    std::optional<qint64> size;
    bool rendered;
  };
  // 100 * 1024 * 1024 is 104,857,600, so the limit itself still renders and one byte more does
  // not. A file whose size is unknown is not refused for it.
  const Case cases[] = {{104'857'600, true}, {104'857'601, false}, {std::nullopt, true}};
  for (const Case& c : cases) {
    // The probe reports the size in place of the file system, so the small cube can pass for a
    // file of 100 MiB.
    const auto probe = [&](const QByteArray&) { return c.size; };
    EXPECT_EQ(ThumbnailCache::renderThumbnail(cube, never, probe).has_value(), c.rendered)
        << (c.size ? *c.size : -1);
  }
}

TEST_F(ThumbnailCacheTest, ARenderAnswersTheCancelFlag) {
  const QByteArray cube = writeModel(mesh::DemoModel::calibrationCube, "cube");
  EXPECT_FALSE(ThumbnailCache::renderThumbnail(cube, [] { return true; }));
}

TEST_F(ThumbnailCacheTest, ARenderWhoseRequesterLeftStillFillsTheCache) {
  ThumbnailCache cache(&runner_);
  const QByteArray cube = writeModel(mesh::DemoModel::calibrationCube, "cube");
  bool delivered = false;
  {
    // Destroyed at the end of this block, before the event loop runs again, so the answer finds no
    // receiver. The flag it would set lives outside the block and stays valid.
    QObject receiver;
    cache.requestImage(cube, &receiver, [&](std::optional<QImage>) { delivered = true; });
  }
  while (cache.entryCount() == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // One more pass over the queue, so that a delivery posted together with the cache entry would
  // show up before the check.
  QCoreApplication::processEvents();
  EXPECT_FALSE(delivered);
  EXPECT_TRUE(cache.cachedImage(cube));
}

// A recent file crafted to hold far more in memory than its size: an OBJ of
// bare "v" lines, two bytes on disk per twelve in memory.
QByteArray writeCrafted(const QTemporaryDir& folder, int64_t vertices) {
  const QByteArray path = QFile::encodeName(folder.filePath(QStringLiteral("crafted.obj")));
  QFile out(QFile::decodeName(path));
  // The ASSERT macros return without a value and cannot be used in a function that returns one,
  // hence EXPECT.
  EXPECT_TRUE(out.open(QIODevice::WriteOnly));
  const QByteArray block = QByteArray("v\n").repeated(100'000);
  // Whole blocks are written, so the count is rounded up to a multiple of 100,000. For 300,000
  // vertices that is three blocks, 600,000 bytes on disk.
  for (int64_t written = 0; written < vertices; written += 100'000) out.write(block);
  out.close();
  return path;
}

// This is 1 MiB, while the 300,000 vertices of the crafted file need 300,000 * 12 = 3,600,000
// bytes, more than three times as much.
constexpr int64_t kBound = 1'048'576;  // stands in for the 128 MiB of a real thumbnail

// The renders of one cache, counted; each bounded like a real thumbnail's,
// to kBound.
struct CountedRenders {
  std::atomic<int> calls{0};
  // The returned function holds a pointer to this object, which must therefore outlive the cache
  // using it. The tests declare it before the cache for that reason.
  ThumbnailCache::Renderer renderer() {
    return [this](const QByteArray& path, const std::function<bool()>& isCancelled) {
      ++calls;
      return ThumbnailCache::renderThumbnailResult(path, isCancelled, {}, kBound);
    };
  }
};

TEST_F(ThumbnailCacheTest, ACraftedFileCostsNoMoreThanTheBoundAndIsNotReadAgain) {
  const QByteArray crafted = writeCrafted(folder_, 300'000);  // 3.6 MB of vertices
  const QByteArray cube = writeModel(mesh::DemoModel::calibrationCube, "cube");
  // The test does not create the folders above this file, so a later cache can find the failure
  // only if the first one made them.
  const QString failures = folder_.filePath(QStringLiteral("config/Quenlo/thumbnail-failures"));
  CountedRenders renders;
  ThumbnailCache cache(&runner_, renders.renderer(), failures);
  // Starts the measurement here, so that loads before this point do not count. The peak is read
  // before the cube is requested and covers the crafted file alone.
  mesh::resetLoadMemoryPeak();
  EXPECT_FALSE(request(cache, crafted));
  EXPECT_LE(mesh::loadMemoryPeak(), kBound);
  EXPECT_TRUE(cache.isRememberedFailure(crafted));
  EXPECT_TRUE(request(cache, cube)) << "an ordinary model renders under the same bound";
  EXPECT_FALSE(request(cache, crafted));
  // One call for the crafted file and one for the cube; the second request for the crafted file
  // reached no renderer.
  EXPECT_EQ(renders.calls.load(), 2) << "the crafted file was read again";

  // A cache made later over the same failure file (as at the next start)
  // leaves it alone too.
  CountedRenders later;
  ThumbnailCache next(&runner_, later.renderer(), failures);
  EXPECT_FALSE(request(next, crafted));
  EXPECT_EQ(later.calls.load(), 0);

  // Changed on disk, it is read once more.
  QFile more(QFile::decodeName(crafted));
  ASSERT_TRUE(more.open(QIODevice::Append));
  // Two more bytes change the file's size, so the remembered failure no longer describes it. It is
  // still over the bound, and the new read fails too.
  more.write("v\n");
  more.close();
  EXPECT_FALSE(cache.isRememberedFailure(crafted));
  EXPECT_FALSE(request(next, crafted));
  EXPECT_EQ(later.calls.load(), 1);
}

TEST_F(ThumbnailCacheTest, RendersRunOneAtATime) {
  std::atomic<int> running{0}, most{0};
  ThumbnailCache cache(&runner_, [&](const QByteArray& path, const std::function<bool()>& isCancelled) {
    const int now = ++running;
    // Raises most to now unless it is already as high. A failed exchange reloads seen with the
    // current value, so the loop ends once the value is stored or another render has stored one at
    // least as large.
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    ThumbnailResult result = ThumbnailCache::renderThumbnailResult(path, isCancelled);
    --running;
    return result;
  });
  std::vector<QByteArray> paths;
  for (const char* name : {"a", "b", "c", "d"}) paths.push_back(writeModel(mesh::DemoModel::calibrationCube, name));
  QObject receiver;
  int arrived = 0;
  for (const QByteArray& path : paths)
    cache.requestImage(path, &receiver, [&](std::optional<QImage> image) {
      EXPECT_TRUE(image);
      ++arrived;
    });
  while (arrived < 4) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_EQ(most.load(), 1);
  // The four files have the same content but different paths, and each is rendered.
  EXPECT_EQ(cache.renderCount(), 4);
}

// The second half of the restart test below: a process of its own over the
// failure file and the crafted file the first one names in its environment.
// Run alone, without them, it has nothing to check.
TEST_F(ThumbnailCacheTest, RestartSide) {
  const QString failures = qEnvironmentVariable("QUENLO_TEST_THUMBNAIL_FAILURES");
  const QByteArray crafted = qgetenv("QUENLO_TEST_CRAFTED_RECENT");
  if (failures.isEmpty() || crafted.isEmpty()) return;
  CountedRenders renders;
  ThumbnailCache cache(&runner_, renders.renderer(), failures);
  // Asked before any request, so the answer can come only from the failure file written by the
  // other process.
  EXPECT_TRUE(cache.isRememberedFailure(crafted));
  EXPECT_FALSE(request(cache, crafted));
  EXPECT_EQ(renders.calls.load(), 0) << "read again at the next start";
}

TEST_F(ThumbnailCacheTest, AFailureIsRememberedByTheNextProcess) {
  const QByteArray crafted = writeCrafted(folder_, 300'000);
  const QString failures = folder_.filePath(QStringLiteral("config/Quenlo/thumbnail-failures"));
  {
    // This cache is destroyed at the end of the block, before the next process starts, as it would
    // be when the application quits.
    CountedRenders renders;
    ThumbnailCache cache(&runner_, renders.renderer(), failures);
    EXPECT_FALSE(request(cache, crafted));
    EXPECT_EQ(renders.calls.load(), 1);
  }
  QProcess next;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QUENLO_TEST_THUMBNAIL_FAILURES"), failures);
  env.insert(QStringLiteral("QUENLO_TEST_CRAFTED_RECENT"), QFile::decodeName(crafted));
  // Points the child's configuration folder into the temporary one, so it does not touch the
  // settings of the user running the tests.
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder_.filePath(QStringLiteral("config")));
  const QString runtime = folder_.filePath(QStringLiteral("runtime"));
  ASSERT_TRUE(QDir().mkpath(runtime));
  // The XDG base directory specification wants the runtime folder open to its owner alone, mode
  // 0700.
  QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  next.setProcessEnvironment(env);
  // The child's test output appears in this process's output, so a failure there can be read here.
  next.setProcessChannelMode(QProcess::ForwardedChannels);
  // Runs this same test program again, limited to the one test that reads the variables set above.
  next.start(QCoreApplication::applicationFilePath(),
             {QStringLiteral("--gtest_filter=ThumbnailCacheTest.RestartSide")});
  ASSERT_TRUE(next.waitForFinished(-1));
  EXPECT_EQ(next.exitStatus(), QProcess::NormalExit);
  // GoogleTest's exit code is nonzero when a test failed, which carries the child's result back
  // here. It means something only after a normal exit.
  EXPECT_EQ(next.exitCode(), 0);
}

}  // namespace
}  // namespace quenlo::app
