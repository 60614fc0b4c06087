/*
 * Checks which paths may be opened as models, against real files, folders, links and pipes made in
 * a temporary folder. openableModelFile is the strict check, which also wants a model extension,
 * while explicitlyOpenableFile takes any regular file and otherwise gives a reason to show. Both
 * take paths as raw bytes and answer with the canonical path, so links come back as their targets.
 * The last test covers the step before them, taking local paths out of dropped data.
 */
#include "app/base/model_files.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QUrl>

#include <sys/stat.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "tests/app/app_test_support.h"

namespace quenlo::app {
namespace {

using testing::TemporaryFolder;

// Leaves an empty file, which is enough because the checks accept these files without a look at
// their contents. A failed ASSERT returns from this helper only; the calling test goes on.
void touch(const QString& path) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(ModelFiles, OnlyLocalRegularFilesWithAModelExtensionOpen) {
  TemporaryFolder folder;
  // The mixed case in the names shows that the extension is compared without regard to case.
  for (const char* name : {"Model.STL", "part.obj", "scan.Ply", "box.3mf", "parts.ZIP", "part.step", "noext"})
    touch(folder.file(QString::fromLatin1(name)));
  // The folder and the pipe below carry a model extension, so only their kind can rule them out.
  ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("x.stl")));
  // Opening a pipe for reading normally blocks until a writer comes, so a check that did so would
  // hang here.
  ASSERT_EQ(mkfifo(QFile::encodeName(folder.file(QStringLiteral("pipe.stl"))).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(folder.file(QStringLiteral("part.obj")), folder.file(QStringLiteral("link.stl"))));

  struct Case {
    const char* name;
    const char* opens;  // the canonical file's name, or nullptr
  };
  const Case cases[] = {
      {"Model.STL", "Model.STL"}, {"part.obj", "part.obj"}, {"scan.Ply", "scan.Ply"},
      {"box.3mf", "box.3mf"},     {"parts.ZIP", "parts.ZIP"}, {"link.stl", "part.obj"}, {"part.step", nullptr},
      {"noext", nullptr},         {"x.stl", nullptr},       {"pipe.stl", nullptr},
      {"missing.stl", nullptr},
  };
  // The temporary folder may itself be reached through a link, so the expected paths start from
  // its canonical form.
  const QByteArray canonicalFolder = QFile::encodeName(QDir(folder.path()).canonicalPath());
  for (const Case& c : cases) {
    const std::optional<QByteArray> opened =
        openableModelFile(QFile::encodeName(folder.file(QString::fromLatin1(c.name))));
    if (c.opens) {
      EXPECT_EQ(opened, canonicalFolder + '/' + c.opens) << c.name;
    } else {
      EXPECT_FALSE(opened) << c.name;
    }
  }
}

// Explicit opens take every regular file, whatever its extension; anything
// else comes back with the reason the alert shows.
TEST(ModelFiles, ExplicitOpensTakeAnyRegularFileAndSayWhyNotOtherwise) {
  TemporaryFolder folder;
  for (const char* name : {"part.step", "noext", "archive.zip"}) touch(folder.file(QString::fromLatin1(name)));
  ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("x.stl")));
  ASSERT_EQ(mkfifo(QFile::encodeName(folder.file(QStringLiteral("pipe.stl"))).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(folder.file(QStringLiteral("part.step")), folder.file(QStringLiteral("link.stl"))));
  // The target "gone" is never made. Looking the link up follows it, so the reason is the same as
  // for a missing file.
  ASSERT_TRUE(QFile::link(folder.file(QStringLiteral("gone")), folder.file(QStringLiteral("dangling.stl"))));

  struct Case {
    const char* name;
    const char* opens;   // the canonical file's name, or nullptr
    const char* reason;  // when it does not open
  };
  const Case cases[] = {
      {"part.step", "part.step", ""},
      {"noext", "noext", ""},
      {"archive.zip", "archive.zip", ""},
      {"link.stl", "part.step", ""},
      {"x.stl", nullptr, "It is a folder, not a file."},
      {"pipe.stl", nullptr, "It is not a regular file."},
      {"missing.stl", nullptr, "No such file or directory"},
      {"dangling.stl", nullptr, "No such file or directory"},
  };
  const QByteArray canonicalFolder = QFile::encodeName(QDir(folder.path()).canonicalPath());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExplicitOpen found = explicitlyOpenableFile(QFile::encodeName(folder.file(QString::fromLatin1(c.name))));
    if (c.opens) {
      EXPECT_EQ(found.canonicalPath, canonicalFolder + '/' + c.opens);
    } else {
      EXPECT_FALSE(found.canonicalPath);
    }
    // Checked for the rows that open too, not just for the refused ones.
    EXPECT_EQ(found.reason, QString::fromLatin1(c.reason));
  }
  EXPECT_EQ(explicitlyOpenableFile(QByteArray()).reason, QStringLiteral("No such file or directory"));
}

// Paths are their bytes: a name that is not UTF-8 opens by its own bytes
// (its text would name another, missing file), and a NUL byte makes no path
// even where the bytes before it name a file.
TEST(ModelFiles, PathsAreTheirBytes) {
  TemporaryFolder folder;
  const QByteArray base = QFile::encodeName(QDir(folder.path()).canonicalPath()) + '/';
  // The bytes 0xFF and 0xFE never occur in UTF-8, so this name has no exact text form.
  const QByteArray odd = base + "a\xff\xfe.stl";
  // Made with fopen because a QString on the way would lose the odd bytes.
  std::FILE* out = std::fopen(odd.constData(), "w");
  ASSERT_TRUE(out);
  std::fclose(out);
  // A real file, so that a path cut off at its NUL byte would name something that opens.
  touch(QString::fromUtf8(base + "big.ply"));
  EXPECT_EQ(explicitlyOpenableFile(odd).canonicalPath, odd);
  EXPECT_EQ(openableModelFile(odd), odd);
  // Decoding puts U+FFFD in place of the bad bytes, and encoding that gives different bytes from
  // those on disk.
  EXPECT_FALSE(explicitlyOpenableFile(QFile::encodeName(QFile::decodeName(odd))).canonicalPath)
      << "the text of the name is another name";

  // QByteArrayLiteral keeps the bytes after the NUL; a plain char pointer would end at "big.ply".
  const QByteArray nul = base + QByteArrayLiteral("big.ply\0/x");
  const ExplicitOpen found = explicitlyOpenableFile(nul);
  EXPECT_FALSE(found.canonicalPath);
  EXPECT_EQ(found.reason, QStringLiteral("It is not a file path: it holds a NUL byte."));
  EXPECT_FALSE(openableModelFile(nul));
  // These bytes end in ".stl", so the extension alone would let them pass.
  EXPECT_FALSE(openableModelFile(base + QByteArrayLiteral("big.ply\0.stl")));
}

TEST(ModelFiles, DropsKeepLocalFilesInOrder) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QStringLiteral("/m/b.stl")), QUrl(QStringLiteral("http://example.com/a.stl")),
                QUrl::fromLocalFile(QStringLiteral("/m/a.stl"))});
  // The web address is left out, and b stays before a: the order is that of the drop, not sorted.
  EXPECT_EQ(droppedLocalPaths(data), (QList<QByteArray>{"/m/b.stl", "/m/a.stl"}));
  // A dropped address carries the name's bytes, UTF-8 or not.
  data.setUrls({QUrl::fromEncoded("file:///m/a%FF%20b%C3%A9.stl"), QUrl::fromLocalFile(QStringLiteral("/m/#?.stl"))});
  // %FF turns into the single byte 0xFF and %20 into a space, while the # and ? of a local file
  // stay part of its name instead of starting a fragment or query.
  EXPECT_EQ(droppedLocalPaths(data), (QList<QByteArray>{"/m/a\xff b\xc3\xa9.stl", "/m/#?.stl"}));
}

}  // namespace
}  // namespace quenlo::app
