// The recent-file thumbnail cache with real renders of demo models.
#include "app/windows/thumbnail_cache.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/base/work_runner.h"
#include "mesh/geometry/demo_models.h"
#include "tests/render/gl_test_environment.h"

namespace quenlo::app {
namespace {

using namespace quenlo::render::testing;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtGlEnvironment);

class ThumbnailCacheTest : public GlTest {
 protected:
  QByteArray writeModel(mesh::DemoModel model, const char* name) {
    const auto path = mesh::DemoModels::write(model, folder_.path().toStdString(),
                                              mesh::DemoFileFormat::stlBinary, name);
    return QByteArray::fromStdString(path.string());
  }
  QByteArray file(const char* name) const { return QFile::encodeName(folder_.filePath(QString::fromUtf8(name))); }

  // Requests one image and runs the event loop until it arrives.
  std::optional<QImage> request(ThumbnailCache& cache, const QByteArray& path) {
    QObject receiver;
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
  EXPECT_EQ(second->cacheKey(), first->cacheKey()) << "the same image, not a new render";
  EXPECT_EQ(cache.renderCount(), 1);

  // Another file under the same path, with a later modification time.
  writeModel(mesh::DemoModel::gear, "cube");
  const auto later = std::filesystem::last_write_time(cube.toStdString()) + std::chrono::seconds(5);
  std::filesystem::last_write_time(cube.toStdString(), later);
  EXPECT_FALSE(cache.cachedImage(cube));
  const std::optional<QImage> changed = request(cache, cube);
  ASSERT_TRUE(changed);
  EXPECT_EQ(cache.renderCount(), 2);
  EXPECT_NE(changed->cacheKey(), first->cacheKey());
  EXPECT_EQ(cache.entryCount(), 1) << "one entry per path";

  // A link to the same file shares the entry.
  const QByteArray link = file("link.stl");
  ASSERT_EQ(symlink(cube.constData(), link.constData()), 0);
  EXPECT_TRUE(cache.cachedImage(link));
}

// A name that is not UTF-8 is read by its own bytes; a NUL byte makes no
// path.
TEST_F(ThumbnailCacheTest, NamesAreTheirBytes) {
  ThumbnailCache cache(&runner_);
  const QByteArray cube = writeModel(mesh::DemoModel::calibrationCube, "cube");
  const QByteArray odd = file("odd") + "\xff\xfe.stl";
  ASSERT_EQ(std::rename(cube.constData(), odd.constData()), 0);
  ASSERT_TRUE(request(cache, odd));
  ASSERT_TRUE(fileStamp(odd));
  EXPECT_TRUE(fileStamp(odd)->canonicalPath.endsWith("/odd\xff\xfe.stl"));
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
  out.write("solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0\n");
  out.close();
  EXPECT_FALSE(request(cache, broken));
  EXPECT_EQ(cache.entryCount(), 0);

  // Repaired, it renders: the failure was not remembered.
  writeModel(mesh::DemoModel::calibrationCube, "broken");
  EXPECT_TRUE(request(cache, broken));
  EXPECT_EQ(cache.entryCount(), 1);
}

TEST_F(ThumbnailCacheTest, FailedRendersAreTriedAgain) {
  std::atomic<int> calls = 0;
  ThumbnailCache cache(&runner_, [&](const QByteArray&, const std::function<bool()>&)
                                     -> std::optional<QImage> {
    if (++calls == 1) return std::nullopt;
    return QImage(4, 4, QImage::Format_ARGB32_Premultiplied);
  });
  const QByteArray cube = writeModel(mesh::DemoModel::calibrationCube, "cube");
  EXPECT_FALSE(request(cache, cube));
  EXPECT_TRUE(request(cache, cube));
  EXPECT_TRUE(request(cache, cube));
  EXPECT_EQ(calls.load(), 2);
}

TEST_F(ThumbnailCacheTest, TheHundredMebibyteLimitCountsExactly) {
  const QByteArray cube = writeModel(mesh::DemoModel::calibrationCube, "cube");
  const auto never = [] { return false; };
  struct Case {
    std::optional<qint64> size;
    bool rendered;
  };
  const Case cases[] = {{104'857'600, true}, {104'857'601, false}, {std::nullopt, true}};
  for (const Case& c : cases) {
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
    QObject receiver;
    cache.requestImage(cube, &receiver, [&](std::optional<QImage>) { delivered = true; });
  }
  while (cache.entryCount() == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QCoreApplication::processEvents();
  EXPECT_FALSE(delivered);
  EXPECT_TRUE(cache.cachedImage(cube));
}

}  // namespace
}  // namespace quenlo::app
