// The desktop entries and the files they name.
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>

#include <gtest/gtest.h>

#include "tests/app/app_test_support.h"

namespace quenlo::app {
namespace {

using testing::TemporaryFolder;

const QString kSource = QStringLiteral(QUENLO_SOURCE_DIR);

// The key=value lines of the [Desktop Entry] group.
QMap<QString, QString> desktopEntry(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  QMap<QString, QString> entry;
  for (const QByteArray& raw : file.readAll().split('\n')) {
    const QString line = QString::fromUtf8(raw);
    const qsizetype equals = line.indexOf(u'=');
    if (equals > 0) entry.insert(line.left(equals), line.mid(equals + 1));
  }
  return entry;
}

QSet<QString> listValue(const QString& value) {
  QSet<QString> items;
  for (const QString& item : value.split(u';', Qt::SkipEmptyParts)) items.insert(item);
  return items;
}

TEST(Packaging, DesktopEntriesValidate) {
  TemporaryFolder home;
  QProcess validate;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_RUNTIME_DIR", home.path());
  env.insert("XDG_CONFIG_HOME", home.path());
  validate.setProcessEnvironment(env);
  validate.setProcessChannelMode(QProcess::MergedChannels);
  validate.start("desktop-file-validate",
                 {kSource + "/packaging/quenlo.desktop", kSource + "/packaging/quenlo-preview.desktop"});
  ASSERT_TRUE(validate.waitForStarted(30'000)) << "desktop-file-validate is missing (scripts/setup.sh)";
  ASSERT_TRUE(validate.waitForFinished(60'000));
  EXPECT_EQ(validate.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();
}

TEST(Packaging, ApplicationEntryOpensEveryModelType) {
  const auto entry = desktopEntry(kSource + "/packaging/quenlo.desktop");
  EXPECT_EQ(entry.value("Exec"), QStringLiteral("quenlo %F"));
  EXPECT_EQ(entry.value("Icon"), QStringLiteral("quenlo"));
  EXPECT_EQ(entry.value("Type"), QStringLiteral("Application"));
  const QSet<QString> types{"model/stl", "model/obj", "model/x-ply", "model/3mf"};
  EXPECT_EQ(listValue(entry.value("MimeType")), types);
  // The preview opens the same types; PLY is ours to define.
  EXPECT_EQ(listValue(desktopEntry(kSource + "/packaging/quenlo-preview.desktop").value("MimeType")), types);
  QFile mime(kSource + "/packaging/quenlo-ply.xml");
  ASSERT_TRUE(mime.open(QIODevice::ReadOnly));
  EXPECT_TRUE(mime.readAll().contains("type=\"model/x-ply\""));
  EXPECT_TRUE(QFile::exists(kSource + "/app/widgets/icons/quenlo.svg"));
}

}  // namespace
}  // namespace quenlo::app
