/*
 * Writes images as PNG files and checks what ends up on disk: the pixels, the file names and what
 * a failed write leaves behind. Source images are built in memory, go through
 * ImageWriter::writePNG into a temporary folder, and are read back and compared there. Most tests
 * that write also compare the folder's entries, so a stray temporary file next to the target fails
 * them. One test lowers a limit that holds for the whole process, and has to restore it before it
 * checks anything.
 */
#include "app/platform/image_writer.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include "tests/app/app_test_support.h"

namespace quenlo::app {
namespace {

using testing::TemporaryFolder;

// A gradient with every channel changing, so a swapped or rounded channel
// shows; `alpha` adds transparent, half-transparent and opaque pixels.
QImage testImage(int width, int height, bool alpha) {
  // The format decides whether an alpha channel exists at all: RGB32 has none, so the opaque case
  // can check that none comes back.
  QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Alpha rises from 0 in the left column to 255 in the right one: with a width of 97, x = 48
      // gives 48 * 255 / 96 = 127. The max keeps a one-pixel-wide image from dividing by zero.
      const int a = alpha ? (x * 255 / std::max(1, width - 1)) : 255;
      // The masks wrap each channel into 0 to 255: at x = 40, y = 3 red is 283 & 255 = 27, green
      // 15 and blue 43.
      image.setPixel(x, y, qRgba((x * 7 + y) & 0xFF, (y * 5) & 0xFF, (x ^ y) & 0xFF, a));
    }
  }
  return image;
}

QImage readBack(const QString& path) {
  QImageReader reader(path, "png");
  // A file that cannot be decoded gives a null image, which then fails the caller's comparison.
  return reader.read();
}

QByteArray contents(const QString& path) {
  QFile file(path);
  // A missing file reads as empty, so callers compare with text that is not empty.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

void writeText(const QString& path, const QByteArray& text) {
  QFile file(path);
  // A failure here returns from this helper only; the calling test is marked failed but goes on.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
}

TEST(ImageWriter, OpaqueAndTransparentImagesReadBackPixelEqual) {
  TemporaryFolder folder;
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "transparent" : "opaque");
    const QImage image = testImage(97, 61, alpha);
    const QString path = folder.file(alpha ? "transparent.png" : "opaque.png");
    ImageWriter::writePNG(image, path);
    const QImage back = readBack(path);
    ASSERT_FALSE(back.isNull());
    // An opaque source has to come back without an alpha channel, not merely with every alpha at
    // 255.
    EXPECT_EQ(back.hasAlphaChannel(), alpha);
    // The reader picks its own pixel format, so the image is converted to the source's format
    // before the comparison.
    EXPECT_EQ(back.convertToFormat(image.format()), image);
  }
  EXPECT_EQ(folder.entries(), (QStringList{"opaque.png", "transparent.png"}));
}

TEST(ImageWriter, PremultipliedImagesAreWrittenUnpremultiplied) {
  TemporaryFolder folder;
  QImage image(4, 1, QImage::Format_ARGB32_Premultiplied);
  image.setPixel(0, 0, qRgba(0, 0, 0, 0));
  // In premultiplied form no colour exceeds its alpha. This pixel is stored in the PNG as about
  // (255, 128, 0) at alpha 128; writing the values unchanged would bring it back here as (64, 32,
  // 0).
  image.setPixel(1, 0, qRgba(128, 64, 0, 128));
  image.setPixel(2, 0, qRgba(255, 255, 255, 255));
  image.setPixel(3, 0, qRgba(10, 20, 30, 255));
  const QString path = folder.file("snapshot.png");
  ImageWriter::writePNG(image, path);
  const QImage back = readBack(path).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(back, image);
}

TEST(ImageWriter, ReplacesAnExistingFile) {
  TemporaryFolder folder;
  const QString path = folder.file("view.png");
  writeText(path, "old content");
  ImageWriter::writePNG(testImage(8, 8, false), path);
  EXPECT_EQ(readBack(path), testImage(8, 8, false));
  EXPECT_EQ(folder.entries(), QStringList{"view.png"});
}

TEST(ImageWriter, SymbolicLinkTargetIsReplacedNotWrittenThrough) {
  TemporaryFolder folder;
  const QString linked = folder.file("linked.txt");
  writeText(linked, "keep me");
  const QString link = folder.file("view.png");
  ASSERT_TRUE(QFile::link(linked, link));
  ImageWriter::writePNG(testImage(8, 8, true), link);
  // Writing through the link would keep the link and put the PNG bytes into linked.txt; here the
  // new file takes over the link's name.
  EXPECT_FALSE(QFileInfo(link).isSymLink());
  EXPECT_EQ(readBack(link), testImage(8, 8, true));
  EXPECT_EQ(contents(linked), QByteArray("keep me"));
  EXPECT_EQ(folder.entries(), (QStringList{"linked.txt", "view.png"}));
}

// Every failure throws WriteError with its one text and leaves the folder
// as it was.
void expectWriteError(const QImage& image, const QString& path) {
  try {
    // Another type of exception is not caught below, so it fails the test as well.
    ImageWriter::writePNG(image, path);
    ADD_FAILURE() << "no error for " << path.toStdString();
  } catch (const ImageWriter::WriteError& error) {
    EXPECT_STREQ(error.what(), "The image could not be written.");
    EXPECT_EQ(error.errorDescription(), QStringLiteral("The image could not be written."));
  }
}

TEST(ImageWriter, UnwritableTargetsThrowAndLeaveNothingBehind) {
  TemporaryFolder folder;
  ASSERT_TRUE(QDir(folder.path()).mkdir("taken.png"));
  // Taken after the folder "taken.png" is made, so the later comparison includes it.
  const QStringList before = folder.entries();
  // Three separate causes: the parent folder is missing, the target is a folder, and the image is
  // null.
  expectWriteError(testImage(8, 8, false), folder.file("missing/view.png"));
  expectWriteError(testImage(8, 8, false), folder.file("taken.png"));
  expectWriteError(QImage(), folder.file("null.png"));
  EXPECT_EQ(folder.entries(), before);
  EXPECT_TRUE(QFileInfo(folder.file("taken.png")).isDir());
  EXPECT_TRUE(QDir(folder.file("taken.png")).isEmpty());
  // A folder where nobody, not even root, may create a file.
  expectWriteError(testImage(8, 8, false), QStringLiteral("/proc/self/view.png"));
}

TEST(ImageWriter, ReadOnlyFolderThrowsAndLeavesNothingBehind) {
  // Root is not held back by permission bits, so the write would succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TemporaryFolder folder;
  const QString locked = folder.file("locked");
  ASSERT_TRUE(QDir(folder.path()).mkdir("locked"));
  // Creating a file needs write permission on its folder; read and search permission are left.
  ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  expectWriteError(testImage(8, 8, false), locked + "/view.png");
  QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  EXPECT_TRUE(QDir(locked).isEmpty());
}

// The file-size limit makes the write itself fail after the temporary file
// was created: the old target stays and the temporary file goes.
TEST(ImageWriter, FailedWriteKeepsTheOldTarget) {
  TemporaryFolder folder;
  const QString path = folder.file("view.png");
  writeText(path, "old content");
  // Noise does not compress: the file is far above the limit.
  QImage large(128, 128, QImage::Format_ARGB32);
  // A fixed seed and unsigned arithmetic, which wraps at 32 bits, give the same noise on every
  // run.
  uint32_t state = 12345;
  for (int y = 0; y < large.height(); ++y) {
    for (int x = 0; x < large.width(); ++x) {
      state = state * 1664525u + 1013904223u;
      large.setPixel(x, y, state);
    }
  }
  // If the encoded image fitted into the limit set below, the write would succeed and no failure
  // would be tested.
  ASSERT_GT(ImageWriter::encodePNG(large).size(), 4096);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Passing the limit raises SIGXFSZ, which ends the process by default. With the signal ignored,
  // the write call returns an error instead.
  const sighandler_t savedHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit drops; an unprivileged process may raise it again up to the unchanged hard
  // limit.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  bool threw = false;
  try {
    ImageWriter::writePNG(large, path);
  } catch (const ImageWriter::WriteError&) {
    // Only noted here, so that the limit and the signal handler are restored before a check
    // reports.
    threw = true;
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, savedHandler);

  EXPECT_TRUE(threw);
  EXPECT_EQ(contents(path), QByteArray("old content"));
  EXPECT_EQ(folder.entries(), QStringList{"view.png"});
}

TEST(ImageWriter, WritesFromAnotherThread) {
  TemporaryFolder folder;
  const QImage image = testImage(64, 64, true);
  const QString path = folder.file("worker.png");
  // The worker borrows the image and the path by reference, so it is joined before they go out of
  // scope. An exception leaving the lambda would end the whole process.
  std::thread worker([&] { ImageWriter::writePNG(image, path); });
  worker.join();
  EXPECT_EQ(readBack(path), image);
}

TEST(ImageWriter, ASavedNameAlwaysEndsInPng) {
  struct Case {
    const char* chosen;
    const char* saved;
  };
  // Only the last suffix of the file name counts, and dots in folder names do not. A PNG suffix in
  // any case stays, the listed suffixes of other image formats are replaced, and an unknown one
  // such as ".v2" is taken as part of the name and gets ".png" after it. A trailing dot is
  // absorbed, and a name that merely starts with a dot has no suffix.
  const Case cases[] = {
      {"/a/view.png", "/a/view.png"},
      {"/a/view.PNG", "/a/view.PNG"},
      {"/a/view.jpg", "/a/view.png"},
      {"/a/view.JPEG", "/a/view.png"},
      {"/a/view.tiff", "/a/view.png"},
      {"/a/view.webp", "/a/view.png"},
      {"/a/view", "/a/view.png"},
      {"/a/view.", "/a/view.png"},
      {"/a/view.v2", "/a/view.v2.png"},
      {"/a/view.stl", "/a/view.stl.png"},
      {"/a/view.jpg.png", "/a/view.jpg.png"},
      {"/a/.hidden", "/a/.hidden.png"},
      {"/a.b/view", "/a.b/view.png"},
      {"/a.jpg/view", "/a.jpg/view.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    EXPECT_EQ(ImageWriter::pngFileName(QString::fromUtf8(c.chosen)), QString::fromUtf8(c.saved));
  }
}

}  // namespace
}  // namespace quenlo::app
