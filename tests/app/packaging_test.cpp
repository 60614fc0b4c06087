// The desktop entries and the files they name, and what a desktop makes of
// them once installed.
#include <QDir>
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
const QStringList kModelTypes{"model/stl", "model/obj", "model/x-ply", "model/3mf"};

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
  const QSet<QString> types(kModelTypes.begin(), kModelTypes.end());
  EXPECT_EQ(listValue(entry.value("MimeType")), types);
  // The preview opens the same types, under the same icon, listed only
  // where a file is opened with another program; PLY is ours to define.
  const auto preview = desktopEntry(kSource + "/packaging/quenlo-preview.desktop");
  EXPECT_EQ(listValue(preview.value("MimeType")), types);
  EXPECT_EQ(preview.value("Exec"), QStringLiteral("quenlo-preview %f"));
  EXPECT_EQ(preview.value("Icon"), QStringLiteral("quenlo"));
  EXPECT_EQ(preview.value("NoDisplay"), QStringLiteral("true"));
  // KDE opens a file with the entry of the highest preference.
  EXPECT_GT(entry.value("InitialPreference").toInt(), preview.value("InitialPreference").toInt());
  QFile mime(kSource + "/packaging/quenlo-ply.xml");
  ASSERT_TRUE(mime.open(QIODevice::ReadOnly));
  EXPECT_TRUE(mime.readAll().contains("type=\"model/x-ply\""));
  EXPECT_TRUE(QFile::exists(kSource + "/packaging/icons/quenlo.svg"));
}

struct Run {
  int exitCode = -1;
  QString output;
};

Run run(const QString& program, const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  if (!process.waitForStarted(60'000)) return {-1, program + " is missing (scripts/setup.sh)"};
  process.waitForFinished(600'000);
  const QString output = QString::fromUtf8(process.readAll());
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, output};
}

// `cmake --install` of this build into `prefix`, with the desktop and MIME
// caches updated there as a package's triggers leave them.
void installInto(const QString& prefix) {
  Run r = run(QStringLiteral(QUENLO_CMAKE_COMMAND),
              {"--install", QStringLiteral(QUENLO_BINARY_DIR), "--prefix", prefix});
  ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
  r = run("update-desktop-database", {prefix + "/share/applications"});
  ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
  r = run("update-mime-database", {prefix + "/share/mime"});
  ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
}

// A user with no choices of their own: their own config and data folders,
// no administrator's list, the prefix alone beside the system's data, and
// its programs on the PATH (GLib drops an entry whose program it cannot
// find).
QProcessEnvironment freshUser(const TemporaryFolder& home, const QString& prefix,
                              const QString& desktop) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* folder : {"config", "config-dirs", "data", "runtime"})
    QDir().mkpath(home.file(QString::fromLatin1(folder)));
  env.insert("HOME", home.path());
  env.insert("XDG_CONFIG_HOME", home.file("config"));
  env.insert("XDG_CONFIG_DIRS", home.file("config-dirs"));
  env.insert("XDG_DATA_HOME", home.file("data"));
  env.insert("XDG_RUNTIME_DIR", home.file("runtime"));
  env.insert("XDG_DATA_DIRS", prefix + "/share:/usr/share");
  env.insert("PATH", prefix + "/bin:" + env.value("PATH"));
  env.insert("LC_ALL", "C.UTF-8");
  env.remove("XDG_CURRENT_DESKTOP");
  if (!desktop.isEmpty()) env.insert("XDG_CURRENT_DESKTOP", desktop);
  return env;
}

// What `gio mime TYPE` answers: the default entry and the registered ones.
struct GioMime {
  QString defaultEntry;
  QStringList registered;
  QString output;
};

GioMime gioMime(const QString& type, const QProcessEnvironment& env) {
  GioMime answer;
  const Run r = run("gio", {"mime", type}, env);
  answer.output = r.output;
  EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
  QString section;
  for (const QString& line : r.output.split(u'\n')) {
    if (line.startsWith(u'\t')) {
      if (section == "Registered applications:") answer.registered << line.trimmed();
    } else if (line.startsWith("Default application for")) {
      answer.defaultEntry = line.mid(line.lastIndexOf(u':') + 1).trimmed();
    } else {
      section = line.trimmed();
    }
  }
  return answer;
}

// The content type GLib gives a file (what a file manager opens it as).
QString gioContentType(const QString& file, const QProcessEnvironment& env) {
  const Run r = run("gio", {"info", "--attributes=standard::content-type", file}, env);
  EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
  const QString key = QStringLiteral("standard::content-type:");
  for (const QString& line : r.output.split(u'\n'))
    if (line.trimmed().startsWith(key)) return line.trimmed().mid(key.size()).trimmed();
  return {};
}

TEST(Packaging, InstalledApplicationIsTheDefaultOpenerAndThePreviewIsOffered) {
  TemporaryFolder scratch;
  const QString prefix = scratch.file("prefix");
  ASSERT_NO_FATAL_FAILURE(installInto(prefix));
  for (const char* name : {"bin/quenlo", "bin/quenlo-preview", "share/applications/quenlo.desktop",
                           "share/applications/quenlo-preview.desktop",
                           "share/icons/hicolor/scalable/apps/quenlo.svg"})
    EXPECT_TRUE(QFile::exists(prefix + "/" + QString::fromLatin1(name))) << name;

  // The same answer with no desktop named and on the two large ones, whose
  // own lists GLib reads first.
  for (const char* desktop : {"", "GNOME", "KDE"}) {
    TemporaryFolder home;
    const QProcessEnvironment env = freshUser(home, prefix, QString::fromLatin1(desktop));
    for (const QString& type : kModelTypes) {
      const GioMime answer = gioMime(type, env);
      EXPECT_EQ(answer.defaultEntry.toStdString(), "quenlo.desktop")
          << type.toStdString() << " on '" << desktop << "':\n" << answer.output.toStdString();
      EXPECT_TRUE(answer.registered.contains("quenlo-preview.desktop")) << answer.output.toStdString();
      EXPECT_TRUE(answer.registered.contains("quenlo.desktop")) << answer.output.toStdString();
    }
  }

  // A double-click: the file's type, then its opener. PLY is known only
  // through the installed MIME definition.
  TemporaryFolder home;
  const QProcessEnvironment env = freshUser(home, prefix, "");
  struct Case {
    const char* name;
    QByteArray content;
    const char* type;
  };
  const Case cases[] = {
      {"part.stl", "solid part\nendsolid part\n", "model/stl"},
      {"part.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "model/obj"},
      // Hash comments first, as many exporters write: another type claims
      // *.obj too, and by content alone this would not be a model.
      {"commented.obj", "####\n#\n# OBJ File\n#\n####\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "model/obj"},
      {"binary.stl", QByteArray(84, '\0'), "model/stl"},
      {"part.ply", "ply\nformat ascii 1.0\nelement vertex 0\nend_header\n", "model/x-ply"},
      {"part.3mf", QByteArray("PK\x03\x04", 4), "model/3mf"},
  };
  for (const Case& c : cases) {
    const QString file = home.file(QString::fromLatin1(c.name));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(c.content);
    out.close();
    EXPECT_EQ(gioContentType(file, env).toStdString(), c.type) << c.name;
    // What a double-click opens: the type's default entry.
    EXPECT_EQ(gioMime(QString::fromLatin1(c.type), env).defaultEntry.toStdString(), "quenlo.desktop") << c.name;
  }
}

TEST(Packaging, InstallKeepsTheDefaultsAnotherPackageInstalled) {
  TemporaryFolder scratch;
  const QString prefix = scratch.file("prefix");
  const QString list = prefix + "/share/applications/mimeapps.list";
  ASSERT_TRUE(QDir().mkpath(prefix + "/share/applications"));
  const QByteArray theirs =
      "[Added Associations]\n"
      "image/png=viewer.desktop;\n"
      "\n"
      "[Default Applications]\n"
      "model/stl = slicer.desktop;quenlo.desktop;\n"
      "text/x-csrc=editor\\;x.desktop;\n"
      "\n"
      "[Removed Associations]\n"
      "model/obj=old.desktop;";
  const QByteArray merged =
      "[Added Associations]\n"
      "image/png=viewer.desktop;\n"
      "\n"
      "[Default Applications]\n"
      "model/stl=quenlo.desktop;slicer.desktop;\n"
      "text/x-csrc=editor\\;x.desktop;\n"
      "model/obj=quenlo.desktop;\n"
      "model/x-ply=quenlo.desktop;\n"
      "model/3mf=quenlo.desktop;\n"
      "\n"
      "[Removed Associations]\n"
      "model/obj=old.desktop;";
  {
    QFile file(list);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(theirs);
  }
  // Installing again changes nothing.
  for (int round = 0; round < 2; ++round) {
    ASSERT_NO_FATAL_FAILURE(installInto(prefix));
    QFile file(list);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), merged.toStdString()) << "install " << round + 1;
  }
  EXPECT_FALSE(QFile::exists(list + ".new"));
  TemporaryFolder home;
  EXPECT_EQ(gioMime("model/stl", freshUser(home, prefix, "")).defaultEntry.toStdString(), "quenlo.desktop");
}

}  // namespace
}  // namespace quenlo::app
