#include "app/base/model_files.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QUrl>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/app/app_test_support.h"

namespace quenlo::app {
namespace {

using testing::TemporaryFolder;

void touch(const QString& path) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(ModelFiles, OnlyLocalRegularFilesWithAModelExtensionOpen) {
  TemporaryFolder folder;
  for (const char* name : {"Model.STL", "part.obj", "scan.Ply", "box.3mf", "parts.ZIP", "part.step", "noext"})
    touch(folder.file(QString::fromLatin1(name)));
  ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("x.stl")));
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
  const QString canonicalFolder = QDir(folder.path()).canonicalPath();
  for (const Case& c : cases) {
    const std::optional<QString> opened = openableModelFile(folder.file(QString::fromLatin1(c.name)));
    if (c.opens) {
      EXPECT_EQ(opened, canonicalFolder + QLatin1Char('/') + QString::fromLatin1(c.opens)) << c.name;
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
  const QString canonicalFolder = QDir(folder.path()).canonicalPath();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExplicitOpen found = explicitlyOpenableFile(folder.file(QString::fromLatin1(c.name)));
    if (c.opens) {
      EXPECT_EQ(found.canonicalPath, canonicalFolder + QLatin1Char('/') + QString::fromLatin1(c.opens));
    } else {
      EXPECT_FALSE(found.canonicalPath);
    }
    EXPECT_EQ(found.reason, QString::fromLatin1(c.reason));
  }
  EXPECT_EQ(explicitlyOpenableFile(QString()).reason, QStringLiteral("No such file or directory"));
}

TEST(ModelFiles, DropsKeepLocalFilesInOrder) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QStringLiteral("/m/b.stl")), QUrl(QStringLiteral("http://example.com/a.stl")),
                QUrl::fromLocalFile(QStringLiteral("/m/a.stl"))});
  EXPECT_EQ(droppedLocalPaths(data), (QStringList{"/m/b.stl", "/m/a.stl"}));
}

}  // namespace
}  // namespace quenlo::app
