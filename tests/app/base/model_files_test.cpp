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
  for (const char* name : {"Model.STL", "part.obj", "scan.Ply", "box.3mf", "part.step", "noext"})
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
      {"box.3mf", "box.3mf"},     {"link.stl", "part.obj"}, {"part.step", nullptr},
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

TEST(ModelFiles, DropsKeepLocalFilesInOrder) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QStringLiteral("/m/b.stl")), QUrl(QStringLiteral("http://example.com/a.stl")),
                QUrl::fromLocalFile(QStringLiteral("/m/a.stl"))});
  EXPECT_EQ(droppedLocalPaths(data), (QStringList{"/m/b.stl", "/m/a.stl"}));
}

}  // namespace
}  // namespace quenlo::app
