/*
 * Checks the helpers that carry file paths as bytes and turn them into text to show or to store.
 * Shown text may lose information, but stored text must lead back to the same bytes, so a path
 * that is not UTF-8 is stored as a percent-encoded file address.
 */
#include "app/base/path_bytes.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/app/app_test_support.h"

namespace quenlo::app {
namespace {

TEST(PathBytes, TextShowsEveryPathReadably) {
  struct Case {
    QByteArray path;
    const char16_t* text;
    const char16_t* name;
  };
  // A slash after a NUL byte doesn't split the name: for "/m/big.ply", NUL, "/x" the name starts
  // after "/m/" and runs to the end. The literal with \xfe is in two pieces because the b after it
  // would be read as another hex digit.
  const Case cases[] = {
      {"/m/cube.stl", u"/m/cube.stl", u"cube.stl"},
      {"/m/\xc3\xa9t\xc3\xa9.stl", u"/m/\u00e9t\u00e9.stl", u"\u00e9t\u00e9.stl"},
      {"/m/a\xff\xfe" "b.stl", u"/m/a\uFFFD\uFFFDb.stl", u"a\uFFFD\uFFFDb.stl"},
      {"/m\xff/x.stl", u"/m\uFFFD/x.stl", u"x.stl"},
      {QByteArrayLiteral("/m/big.ply\0/x"), u"/m/big.ply\\0/x", u"big.ply\\0/x"},
      {QByteArrayLiteral("\0/x"), u"\\0/x", u"\\0/x"},
      {"/m/folder/", u"/m/folder/", u""},
      {"", u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toHex().toStdString());
    EXPECT_EQ(pathText(c.path), QString::fromUtf16(c.text));
    EXPECT_EQ(fileNameText(c.path), QString::fromUtf16(c.name));
  }
}

// A stored path comes back as the same bytes; text paths are stored as
// they always were.
TEST(PathBytes, StoredTextKeepsTheBytes) {
  struct Case {
    QByteArray path;
    const char* stored;  // nullptr: the path's own text
  };
  // In the encoded form a percent sign becomes %25, so "%41" in a name is stored as "%2541" and
  // doesn't come back as "A".
  const Case cases[] = {
      {"/m/cube.stl", nullptr},
      {"/m/\xc3\xa9 #%.stl", nullptr},
      {"/m/a\xff.stl", "file:///m/a%FF.stl"},
      {"/m/a\xff %41#?.stl", "file:///m/a%FF%20%2541%23%3F.stl"},
      // An encoded surrogate is not UTF-8 either.
      {"/m/\xed\xa0\x80.stl", "file:///m/%ED%A0%80.stl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toHex().toStdString());
    const QString stored = storedPathText(c.path);
    EXPECT_EQ(isTextPath(c.path), c.stored == nullptr);
    EXPECT_EQ(stored, c.stored ? QString::fromLatin1(c.stored) : QString::fromUtf8(c.path));
    EXPECT_EQ(pathFromStoredText(stored), c.path);
  }
  // Text that is no address of ours is a path of its own.
  EXPECT_EQ(pathFromStoredText(QStringLiteral("file://m/a.stl")), QByteArray("file://m/a.stl"));
  // The unescaped é makes this a plain path, so its %FF stays three characters.
  EXPECT_EQ(pathFromStoredText(QStringLiteral("file:///m/\u00e9%FF.stl")), QByteArray("file:///m/\xc3\xa9%FF.stl"));
}

TEST(PathBytes, RelativePathsAreTakenFromTheWorkingFolder) {
  testing::TemporaryFolder folder;
  const QByteArray odd = QFile::encodeName(QDir(folder.path()).canonicalPath()) + "/w\xff";
  ASSERT_EQ(mkdir(odd.constData(), 0700), 0);
  // The working folder belongs to the whole process, so it is put back at the end. The checks in
  // between are EXPECTs, which let a failing test still get there.
  const QByteArray saved = QFile::encodeName(QDir::currentPath());
  ASSERT_EQ(chdir(odd.constData()), 0);
  EXPECT_EQ(absolutePathBytes("a\xfe.stl"), odd + "/a\xfe.stl");
  // The ".." is kept as it is, not resolved.
  EXPECT_EQ(absolutePathBytes("../b.stl"), odd + "/../b.stl");
  EXPECT_EQ(absolutePathBytes("/abs/c.stl"), QByteArray("/abs/c.stl"));
  ASSERT_EQ(chdir(saved.constData()), 0);
}

}  // namespace
}  // namespace quenlo::app
