// The real quenlo executable under the test display: hand-overs between
// launches, and keys typed through the X server (xdotool sends them through
// XTEST, so they are not marked synthetic).
//
// Every test gives its processes a runtime and a config folder of its own.
#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <span>

#include "app/base/path_bytes.h"
#include "app/platform/single_instance.h"
#include "mesh/formats/zip_writer.h"
#include "tests/app/app_test_support.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quenlo::app {
namespace {

using testing::saveShot;
using testing::TemporaryFolder;
using testing::waitFor;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment(true));

const char* const cubeStl = QUENLO_SOURCE_DIR "/samples/calibration_cube.stl";

void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}


// xdotool's output, trimmed; empty when it failed.
QString xdotool(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("xdotool"), arguments);
  if (!process.waitForFinished(30'000) || process.exitCode() != 0) return {};
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Where xdotool puts a window: its position and size on the screen.
QRect windowGeometry(const QString& id) {
  const QString text = xdotool({"getwindowgeometry", id});
  const QRegularExpression pattern(QStringLiteral("Position: (\\d+),(\\d+).*Geometry: (\\d+)x(\\d+)"),
                                   QRegularExpression::DotMatchesEverythingOption);
  const QRegularExpressionMatch m = pattern.match(text);
  if (!m.hasMatch()) return {};
  return QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
}

class QuenloProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty());
    ASSERT_EQ(chmod(QFile::encodeName(runtime_.path()).constData(), 0700), 0);
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
    env_.insert(QStringLiteral("XDG_CONFIG_HOME"), config_.path());
    env_.insert(QStringLiteral("TMPDIR"), runtime_.path());
    // A sanitizer build of the executable unloads Mesa's driver before the
    // leak check, which then cannot name what the driver keeps; the window
    // tests check the same code for leaks in-process.
    env_.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    QFile::copy(QString::fromUtf8(cubeStl), models_.file(QStringLiteral("calibration_cube.stl")));
    QFile::copy(QString::fromUtf8(cubeStl), models_.file(QStringLiteral("other.stl")));
  }
  void TearDown() override {
    for (QProcess* p : processes_) {
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(30'000);
      }
      delete p;
    }
  }

  // Starts quenlo in `folder` with the arguments.
  QProcess* launch(const QStringList& arguments, const QString& folder = {}) {
    auto* p = new QProcess;
    p->setProcessEnvironment(env_);
    p->setWorkingDirectory(folder.isEmpty() ? models_.path() : folder);
    p->setProcessChannelMode(QProcess::ForwardedChannels);
    p->start(QStringLiteral(QUENLO_EXECUTABLE), arguments);
    EXPECT_TRUE(p->waitForStarted(30'000));
    processes_ << p;
    return p;
  }
  // Waits for a launch that hands over and returns its exit code.
  static int finished(QProcess* p) {
    EXPECT_TRUE(waitFor([p] { return p->state() == QProcess::NotRunning; }));
    return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
  }
  // The visible window whose title is exactly `title`. The search pattern
  // leaves characters outside ASCII to a comparison of the names, since
  // xdotool's pattern may not read UTF-8 (the full name carries the
  // application's name after the title).
  static QString windowNamed(const QString& title) {
    QString pattern;
    bool ascii = true;
    for (const QChar c : title) {
      ascii = ascii && c.unicode() < 0x80;
      pattern += c.unicode() < 0x80 ? QRegularExpression::escape(QString(c)) : QStringLiteral(".*");
    }
    const QString fullName = title + QStringLiteral(" \u2014 Quenlo for Linux");
    QString id;
    waitFor([&] {
      const QStringList ids = xdotool({"search", "--onlyvisible", "--name", QStringLiteral("^%1$").arg(pattern)})
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
      id.clear();
      for (const QString& each : ids) {
        const QString name = ascii ? title : xdotool({"getwindowname", each});
        if (name == title || name == fullName) {
          id = each;
          break;
        }
      }
      return !id.isEmpty();
    });
    return id;
  }
  // Starts quenlo with arguments whose octal escapes become bytes
  // (printfArguments).
  QProcess* launchBytes(const QStringList& escaped) {
    auto* p = new QProcess;
    p->setProcessEnvironment(env_);
    p->setWorkingDirectory(models_.path());
    p->setProcessChannelMode(QProcess::ForwardedChannels);
    p->start(QStringLiteral("sh"), testing::printfArguments(QStringLiteral(QUENLO_EXECUTABLE), escaped));
    EXPECT_TRUE(p->waitForStarted(30'000));
    processes_ << p;
    return p;
  }
  // The visible windows of `p` but `except`.
  static QStringList otherWindowsOf(QProcess* p, const QString& except) {
    QStringList ids = xdotool({"search", "--onlyvisible", "--pid", QString::number(p->processId()), "--name", "."})
                          .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ids.removeAll(except);
    return ids;
  }
  static int visibleWindowsNamed(const QString& pattern) {
    const QString ids = xdotool({"search", "--onlyvisible", "--name", pattern});
    return ids.isEmpty() ? 0 : static_cast<int>(ids.split(QLatin1Char('\n')).size());
  }
  // The window's centre shows the orange model.
  static bool modelShown(const QString& id) {
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(id.toULongLong()).toImage();
    if (shot.isNull()) return false;
    const QColor c = shot.pixelColor(shot.width() / 2, shot.height() / 2);
    return c.red() > 150 && c.blue() < 100;
  }
  // An alert has drawn itself: most of it is its light background (the
  // viewer it may cover is dark).
  static bool alertDrawn(const QImage& shot) {
    if (shot.isNull()) return false;
    int light = 0;
    for (int y = 0; y < shot.height(); y += 2)
      for (int x = 0; x < shot.width(); x += 2) light += qGray(shot.pixel(x, y)) > 200 ? 1 : 0;
    return light * 8 > shot.width() * shot.height();
  }
  static QImage grab(const QString& id) {
    return QGuiApplication::primaryScreen()->grabWindow(id.toULongLong()).toImage();
  }
  // The window's image once it stopped changing: two grabs a poll apart
  // agree.
  static QImage settledGrab(const QString& id) {
    QImage last = grab(id);
    EXPECT_TRUE(waitFor([&] {
      const QImage now = grab(id);
      const bool same = now == last;
      last = now;
      return same;
    }));
    return last;
  }
  // The window that has the keyboard focus.
  static QString focusedWindow() { return xdotool({"getwindowfocus"}); }
  static void keys(const QString& id, const QString& combo) {
    xdotool({"windowfocus", "--sync", id});
    xdotool({"key", "--clearmodifiers", combo});
  }

  TemporaryFolder runtime_, config_, models_;
  QProcessEnvironment env_;
  QList<QProcess*> processes_;
};

TEST_F(QuenloProcessTest, LaterLaunchesHandOverAndTheNextOneTakesOver) {
  QProcess* first = launch({QStringLiteral("calibration_cube.stl")});
  const QString cube = windowNamed(QStringLiteral("calibration_cube.stl"));
  ASSERT_FALSE(cube.isEmpty());
  // Hand-overs wait at most 3 s for an answer: let the first frame pass.
  ASSERT_TRUE(waitFor([&] { return modelShown(cube); }));

  // A relative path from another folder becomes a tab of the same window.
  TemporaryFolder elsewhere;
  QProcess* second = launch({QDir(elsewhere.path()).relativeFilePath(models_.file(QStringLiteral("other.stl")))},
                            elsewhere.path());
  EXPECT_EQ(finished(second), 0);
  EXPECT_EQ(windowNamed(QStringLiteral("other.stl")), cube);

  // The same file again only selects its tab.
  EXPECT_EQ(finished(launch({QStringLiteral("calibration_cube.stl")})), 0);
  EXPECT_EQ(windowNamed(QStringLiteral("calibration_cube.stl")), cube);
  EXPECT_EQ(visibleWindowsNamed(QStringLiteral("\\.stl$")), 1);

  // Once the first is gone, the next launch is the instance.
  first->kill();
  ASSERT_TRUE(first->waitForFinished(30'000));
  QProcess* next = launch({QStringLiteral("other.stl")});
  EXPECT_FALSE(windowNamed(QStringLiteral("other.stl")).isEmpty());
  EXPECT_EQ(next->state(), QProcess::Running);
}

// The visible windows of the process `pid`.
QStringList visibleWindowsOf(const QString& pid) {
  return xdotool({"search", "--onlyvisible", "--pid", pid, "--name", "."})
      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The orange warning symbol of the failure panel in the upper middle of the
// window (the model's orange would sit lower, in the centre).
bool failurePanelShown(const QImage& shot) {
  if (shot.isNull()) return false;
  for (int y = shot.height() / 6; y < shot.height() / 2; ++y)
    for (int x = shot.width() / 4; x < shot.width() * 3 / 4; ++x) {
      const QColor c = shot.pixelColor(x, y);
      if (std::abs(c.red() - 255) < 12 && std::abs(c.green() - 149) < 20 && c.blue() < 40) return true;
    }
  return false;
}

// Explicit opens take any regular file: a STEP file shows the failure panel
// with its advice, a model inside a ZIP archive opens; paths that are no
// file get an alert. Both from the command line and from a second launch.
TEST_F(QuenloProcessTest, ExplicitOpensTakeAnyFileAndReportPathsThatAreNoFile) {
  writeBytes(models_.file(QStringLiteral("part.step")), "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\nENDSEC;\n");
  writeBytes(models_.file(QStringLiteral("again.step")), "ISO-10303-21;\nHEADER;\nENDSEC;\n");
  QFile cube(QString::fromUtf8(cubeStl));
  ASSERT_TRUE(cube.open(QIODevice::ReadOnly));
  const QByteArray cubeBytes = cube.readAll();
  for (const char* name : {"model.zip", "handed.zip"}) {
    mesh::ZipWriter zip;
    mesh::zipAddEntry(zip, "inner/calibration_cube.stl",
                      std::span(reinterpret_cast<const uint8_t*>(cubeBytes.constData()), cubeBytes.size()), true,
                      false);
    const std::vector<uint8_t> bytes = mesh::zipFinishArchive(zip);
    writeBytes(models_.file(QString::fromLatin1(name)),
               QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
  }
  QDir(models_.path()).mkdir(QStringLiteral("some-folder"));

  QProcess* first = launch({QStringLiteral("model.zip"), QStringLiteral("part.step")});
  const QString step = windowNamed(QStringLiteral("part.step"));
  ASSERT_FALSE(step.isEmpty());
  ASSERT_TRUE(waitFor([&] { return failurePanelShown(grab(step)); }, 20'000));
  saveShot(settledGrab(step), QStringLiteral("quenlo-process-step.png"));
  // The archive's tab, chosen by handing its path over again.
  EXPECT_EQ(finished(launch({QStringLiteral("model.zip")})), 0);
  EXPECT_EQ(windowNamed(QStringLiteral("model.zip")), step);
  ASSERT_TRUE(waitFor([&] { return modelShown(step); }));
  saveShot(settledGrab(step), QStringLiteral("quenlo-process-zip.png"));

  // Handed over by a second launch.
  EXPECT_EQ(finished(launch({QStringLiteral("again.step")})), 0);
  EXPECT_EQ(windowNamed(QStringLiteral("again.step")), step);
  ASSERT_TRUE(waitFor([&] { return failurePanelShown(grab(step)); }, 20'000));
  saveShot(settledGrab(step), QStringLiteral("quenlo-process-step-handed.png"));
  EXPECT_EQ(finished(launch({QStringLiteral("handed.zip")})), 0);
  EXPECT_EQ(windowNamed(QStringLiteral("handed.zip")), step);
  ASSERT_TRUE(waitFor([&] { return modelShown(step); }));

  // A folder and a missing path, handed over: one alert each, a window of
  // the first process beside the viewer window.
  const QString pid = QString::number(first->processId());
  auto otherWindows = [&] {
    QStringList ids = visibleWindowsOf(pid);
    ids.removeAll(step);
    return ids;
  };
  ASSERT_TRUE(otherWindows().isEmpty()) << otherWindows().join(u' ').toStdString();
  for (const char* path : {"some-folder", "missing.stl"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(finished(launch({QString::fromLatin1(path)})), 0);
    QStringList alerts;
    ASSERT_TRUE(waitFor([&] { return (alerts = otherWindows()).size() == 1; }, 20'000));
    saveShot(settledGrab(alerts.first()), QStringLiteral("quenlo-process-alert-%1.png").arg(QString::fromLatin1(path)));
    keys(alerts.first(), QStringLiteral("Return"));
    ASSERT_TRUE(waitFor([&] { return otherWindows().isEmpty(); }, 20'000));
  }
}

// One hand-over of 1,000 missing paths: one alert, inside the screen.
TEST_F(QuenloProcessTest, AThousandMissingPathsHandedOverGiveOneAlert) {
  QProcess* first = launch({QStringLiteral("calibration_cube.stl")});
  const QString cube = windowNamed(QStringLiteral("calibration_cube.stl"));
  ASSERT_FALSE(cube.isEmpty());
  ASSERT_TRUE(waitFor([&] { return modelShown(cube); }));
  QStringList missing;
  for (int i = 0; i < 1000; ++i) missing << QStringLiteral("missing-folder/model-%1.stl").arg(i);
  EXPECT_EQ(finished(launch(missing)), 0);
  // The instance reads the next hand-over once it has handled this one: by
  // its answer every alert of the first has been shown.
  EXPECT_EQ(finished(launch({})), 0);
  QStringList alerts;
  ASSERT_TRUE(waitFor([&] { return !(alerts = otherWindowsOf(first, cube)).isEmpty(); }, 20'000));
  // The empty hand-over raised the viewer: the alert comes to the front
  // again for its picture.
  xdotool({"windowraise", alerts.first()});
  ASSERT_TRUE(waitFor([&] { return alertDrawn(grab(alerts.first())); }, 20'000));
  const QImage shot = settledGrab(alerts.first());
  EXPECT_EQ(otherWindowsOf(first, cube), alerts);
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_TRUE(QGuiApplication::primaryScreen()->geometry().contains(windowGeometry(alerts.first())))
      << xdotool({"getwindowgeometry", alerts.first()}).toStdString();
  saveShot(shot, QStringLiteral("quenlo-process-1000-missing.png"));
  keys(alerts.first(), QStringLiteral("Return"));
  EXPECT_TRUE(waitFor([&] { return otherWindowsOf(first, cube).isEmpty(); }, 20'000));
}

// A handed-over path with a NUL byte is no path: the alert, and the file the
// bytes before the NUL name stays closed.
TEST_F(QuenloProcessTest, AHandedOverPathWithANulByteIsRefused) {
  ASSERT_TRUE(QFile::copy(QString::fromUtf8(cubeStl), models_.file(QStringLiteral("big.ply"))));
  QProcess* first = launch({QStringLiteral("calibration_cube.stl")});
  const QString cube = windowNamed(QStringLiteral("calibration_cube.stl"));
  ASSERT_FALSE(cube.isEmpty());
  ASSERT_TRUE(waitFor([&] { return modelShown(cube); }));
  const QByteArray path = QFile::encodeName(models_.path()) + QByteArrayLiteral("/big.ply\0/x");
  EXPECT_EQ(SingleInstance::handOver(runtime_.file(QLatin1String(SingleInstance::socketName)), {path},
                                     std::chrono::minutes(1)),
            SingleInstance::HandOver::taken);
  QStringList alerts;
  ASSERT_TRUE(waitFor([&] { return !(alerts = otherWindowsOf(first, cube)).isEmpty(); }, 20'000));
  ASSERT_TRUE(waitFor([&] { return alertDrawn(grab(alerts.first())); }, 20'000));
  saveShot(settledGrab(alerts.first()), QStringLiteral("quenlo-process-nul-path.png"));
  EXPECT_EQ(otherWindowsOf(first, cube), alerts);
  EXPECT_EQ(visibleWindowsNamed(QStringLiteral("^(x|big\\.ply)$")), 0);
  EXPECT_EQ(windowNamed(QStringLiteral("calibration_cube.stl")), cube) << "still its tab";
}

// A file whose name is not UTF-8 opens from the command line and by a
// hand-over, titled readably, and its bytes are what the recent files keep.
TEST_F(QuenloProcessTest, ANameThatIsNotUtf8OpensFromTheCommandLineAndByHandOver) {
  for (const char* name : {"a\xff.stl", "b\xfe.stl"}) {
    const QByteArray path = QFile::encodeName(models_.path()) + '/' + name;
    ASSERT_EQ(std::rename(QFile::encodeName(models_.file(QStringLiteral("other.stl"))).constData(), path.constData()), 0);
    QFile::copy(QString::fromUtf8(cubeStl), models_.file(QStringLiteral("other.stl")));
  }
  QProcess* first = launchBytes({QStringLiteral("a\\377.stl")});
  const QString viewer = windowNamed(QStringLiteral("a\uFFFD.stl"));
  ASSERT_FALSE(viewer.isEmpty());
  ASSERT_TRUE(waitFor([&] { return modelShown(viewer); }));
  saveShot(settledGrab(viewer), QStringLiteral("quenlo-process-not-utf8.png"));

  EXPECT_EQ(finished(launchBytes({QStringLiteral("b\\376.stl")})), 0);
  EXPECT_EQ(windowNamed(QStringLiteral("b\uFFFD.stl")), viewer);
  ASSERT_TRUE(waitFor([&] { return modelShown(viewer); }));
  EXPECT_TRUE(otherWindowsOf(first, viewer).isEmpty()) << "no alert";

  keys(viewer, QStringLiteral("ctrl+q"));
  ASSERT_EQ(finished(first), 0);
  QSettings store(config_.file(QStringLiteral("Quenlo/Quenlo.conf")), QSettings::IniFormat);
  QList<QByteArray> recent;
  for (const QString& text : store.value(QStringLiteral("recentDocuments")).toStringList())
    recent << pathFromStoredText(text);
  const QByteArray folder = QFile::encodeName(QDir(models_.path()).canonicalPath());
  EXPECT_EQ(recent, (QList<QByteArray>{folder + "/b\xfe.stl", folder + "/a\xff.stl"}));
}

// A missing path on the command line: the alert, and no viewer window.
TEST_F(QuenloProcessTest, AMissingPathOnTheCommandLineGetsTheAlert) {
  QProcess* p = launch({QStringLiteral("missing.stl")});
  const QString pid = QString::number(p->processId());
  QStringList ids;
  ASSERT_TRUE(waitFor([&] {
    ids = visibleWindowsOf(pid);
    return !ids.isEmpty();
  }));
  // The alert is the small window; the welcome window shows too.
  QString alert;
  ASSERT_TRUE(waitFor([&] {
    ids = visibleWindowsOf(pid);
    for (const QString& id : ids) {
      const QRegularExpressionMatch size =
          QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(xdotool({"getwindowgeometry", id}));
      if (size.hasMatch() && size.captured(1).toInt() < 600) alert = id;
    }
    return !alert.isEmpty() && ids.size() >= 2;
  }));
  // In front of the welcome window, which shows behind it: xwininfo lists
  // the top-level windows from the top down.
  auto stackedAbove = [](const QString& upper, const QString& lower) {
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")});
    if (!xwininfo.waitForFinished(30'000)) return false;
    const QString tree = QString::fromUtf8(xwininfo.readAllStandardOutput());
    const auto at = [&](const QString& id) {
      return tree.indexOf(QStringLiteral("0x%1 ").arg(id.toULongLong(), 0, 16));
    };
    return at(upper) >= 0 && at(lower) >= 0 && at(upper) < at(lower);
  };
  std::vector<QString> others;
  for (const QString& id : ids)
    if (id != alert) others.push_back(id);
  ASSERT_FALSE(others.empty());
  for (const QString& other : others) EXPECT_TRUE(waitFor([&] { return stackedAbove(alert, other); }, 20'000));
  saveShot(settledGrab(alert), QStringLiteral("quenlo-process-alert-command-line.png"));
  EXPECT_EQ(visibleWindowsNamed(QStringLiteral("\\.stl$")), 0);
}

TEST_F(QuenloProcessTest, KeysReachTheMenuCommands) {
  launch({QStringLiteral("calibration_cube.stl")});
  const QString id = windowNamed(QStringLiteral("calibration_cube.stl"));
  ASSERT_FALSE(id.isEmpty());
  ASSERT_TRUE(waitFor([&] { return modelShown(id); }));
  const QImage solid = settledGrab(id);

  keys(id, QStringLiteral("ctrl+2"));
  ASSERT_TRUE(waitFor([&] { return grab(id) != solid; }, 20'000)) << "wireframe";
  keys(id, QStringLiteral("ctrl+1"));
  ASSERT_TRUE(waitFor([&] { return grab(id) == solid; }, 20'000)) << "solid again";

  keys(id, QStringLiteral("ctrl+equal"));
  ASSERT_TRUE(waitFor([&] { return grab(id) != solid; }, 20'000)) << "zoom in";
  keys(id, QStringLiteral("ctrl+0"));
  EXPECT_TRUE(waitFor([&] { return grab(id) == solid; }, 20'000)) << "reset view";

  QGuiApplication::clipboard()->clear();
  keys(id, QStringLiteral("ctrl+shift+c"));
  EXPECT_TRUE(waitFor([] {
    return QGuiApplication::clipboard()->text().startsWith(QStringLiteral("calibration_cube.stl"));
  }, 20'000)) << QGuiApplication::clipboard()->text().toStdString();

  keys(id, QStringLiteral("ctrl+alt+s"));
  EXPECT_FALSE(windowNamed(QStringLiteral("Save Image")).isEmpty());
}

TEST_F(QuenloProcessTest, ToolKeysDoWhatTheirMenuItemsDo) {
  launch({QStringLiteral("calibration_cube.stl")});
  const QString id = windowNamed(QStringLiteral("calibration_cube.stl"));
  ASSERT_FALSE(id.isEmpty());
  ASSERT_TRUE(waitFor([&] { return modelShown(id); }));
  const QImage plain = settledGrab(id);

  // Each tool opens its bar (and moves the framed model up); Escape ends it
  // and the window looks as before.
  for (const char* tool : {"ctrl+alt+m", "ctrl+alt+x"}) {
    keys(id, QString::fromLatin1(tool));
    ASSERT_TRUE(waitFor([&] { return grab(id) != plain; }, 20'000)) << tool << " opens its bar";
    keys(id, QStringLiteral("Escape"));
    EXPECT_TRUE(waitFor([&] { return grab(id) == plain; }, 20'000)) << "Escape ends " << tool;
  }

  // The inspector column hides and shows again.
  keys(id, QStringLiteral("ctrl+alt+i"));
  ASSERT_TRUE(waitFor([&] { return grab(id) != plain; }, 20'000)) << "inspector hidden";
  keys(id, QStringLiteral("ctrl+alt+i"));
  EXPECT_TRUE(waitFor([&] { return grab(id) == plain; }, 20'000)) << "inspector shown again";
}

TEST_F(QuenloProcessTest, QuitDuringALoadEnds) {
  // A large file keeps the loader busy for a while.
  const QString big = models_.file(QStringLiteral("big.stl"));
  {
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray header(80, ' ');
    const quint32 count = 4'000'000;
    file.write(header);
    file.write(reinterpret_cast<const char*>(&count), 4);
    const QByteArray triangle(50, '\0');
    QByteArray block;
    for (int i = 0; i < 10'000; ++i) block += triangle;
    for (quint32 i = 0; i < count / 10'000; ++i) file.write(block);
  }
  QProcess* p = launch({QStringLiteral("big.stl")});
  const QString id = windowNamed(QStringLiteral("big.stl"));
  ASSERT_FALSE(id.isEmpty());
  keys(id, QStringLiteral("ctrl+q"));
  EXPECT_EQ(finished(p), 0);
}

// --- the welcome and settings windows ------------------------------------

bool isCentred(const QRect& window) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  return window.isValid() && (window.center() - screen.center()).manhattanLength() <= 4;
}

TEST_F(QuenloProcessTest, WithoutAFileTheWelcomeWindowShowsCentredEveryLaunch) {
  QProcess* first = launch({});
  const QString welcome = windowNamed(QStringLiteral("Quenlo for Linux"));
  ASSERT_FALSE(welcome.isEmpty());
  EXPECT_TRUE(isCentred(windowGeometry(welcome))) << xdotool({"getwindowgeometry", welcome}).toStdString();

  // Moved, then every window closed (the process ends): the next launch
  // centres it again.
  xdotool({"windowmove", "--sync", welcome, "40", "50"});
  EXPECT_FALSE(isCentred(windowGeometry(welcome)));
  keys(welcome, QStringLiteral("ctrl+q"));
  ASSERT_TRUE(waitFor([first] { return first->state() == QProcess::NotRunning; }));
  launch({});
  const QString again = windowNamed(QStringLiteral("Quenlo for Linux"));
  ASSERT_FALSE(again.isEmpty());
  EXPECT_TRUE(isCentred(windowGeometry(again)));
}

// Anything but a regular file of at most 1 MB in the settings file's place
// is not read: the welcome window comes with the default settings (a FIFO
// would hold the start in open() for good), one line names the file on
// standard error, and the file stays as it was after the quit.
TEST_F(QuenloProcessTest, ASettingsFileThatIsNoSaneFileLeavesTheDefaultsAndStaysAsItIs) {
  const QString path = QDir(config_.path()).filePath(QStringLiteral("Quenlo/Quenlo.conf"));
  const QByteArray name = QFile::encodeName(path);
  const QByteArray oversized = "[General]\nshowGrid=false\n" + QByteArray(1'048'576, ';') + "\n";
  enum class Kind { fifo, folder, oversized };
  for (const Kind kind : {Kind::fifo, Kind::folder, Kind::oversized}) {
    SCOPED_TRACE(int(kind));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    if (kind == Kind::fifo) ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
    if (kind == Kind::folder) ASSERT_TRUE(QDir().mkpath(path));
    if (kind == Kind::oversized) {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(oversized);
    }
    auto* p = new QProcess;  // standard error kept apart, to be read
    processes_ << p;
    p->setProcessEnvironment(env_);
    p->setWorkingDirectory(models_.path());
    p->start(QStringLiteral(QUENLO_EXECUTABLE), QStringList());
    ASSERT_TRUE(p->waitForStarted(30'000));
    const QString welcome = windowNamed(QStringLiteral("Quenlo for Linux"));
    ASSERT_FALSE(welcome.isEmpty());
    keys(welcome, QStringLiteral("ctrl+q"));
    ASSERT_TRUE(waitFor([p] { return p->state() == QProcess::NotRunning; }));
    const QList<QByteArray> lines = p->readAllStandardError().split('\n');
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const QByteArray& l) { return l.contains(name); }), 1);
    struct stat st {};
    ASSERT_EQ(::lstat(name.constData(), &st), 0);
    if (kind == Kind::fifo) EXPECT_TRUE(S_ISFIFO(st.st_mode));
    if (kind == Kind::folder) EXPECT_TRUE(S_ISDIR(st.st_mode) && QDir(path).isEmpty());
    if (kind == Kind::oversized) {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      EXPECT_EQ(file.readAll(), oversized) << "written back over";
    }
    if (kind == Kind::folder) {
      QDir(path).removeRecursively();
    } else {
      QFile::remove(path);
    }
  }
}

TEST_F(QuenloProcessTest, CtrlShift1InAViewerShowsTheWelcomeWindow) {
  launch({QStringLiteral("calibration_cube.stl")});
  const QString viewer = windowNamed(QStringLiteral("calibration_cube.stl"));
  ASSERT_FALSE(viewer.isEmpty());
  EXPECT_EQ(visibleWindowsNamed(QStringLiteral("^Quenlo for Linux$")), 0);
  keys(viewer, QStringLiteral("ctrl+shift+1"));
  const QString welcome = windowNamed(QStringLiteral("Quenlo for Linux"));
  ASSERT_FALSE(welcome.isEmpty());
  EXPECT_TRUE(isCentred(windowGeometry(welcome)));
}

TEST_F(QuenloProcessTest, CtrlCommaShowsOneSettingsWindowWhereItWasLeft) {
  launch({QStringLiteral("calibration_cube.stl")});
  const QString viewer = windowNamed(QStringLiteral("calibration_cube.stl"));
  ASSERT_FALSE(viewer.isEmpty());
  keys(viewer, QStringLiteral("ctrl+comma"));
  const QString settings = windowNamed(QStringLiteral("Settings"));
  ASSERT_FALSE(settings.isEmpty());
  EXPECT_TRUE(isCentred(windowGeometry(settings))) << "a new window is centred";
  xdotool({"windowmove", "--sync", settings, "60", "70"});
  const QRect moved = windowGeometry(settings);

  // The command has run once the settings window has the focus again.
  keys(viewer, QStringLiteral("ctrl+comma"));
  EXPECT_TRUE(waitFor([&] { return focusedWindow() == settings; }));
  EXPECT_EQ(visibleWindowsNamed(QStringLiteral("^Settings$")), 1);
  EXPECT_EQ(windowNamed(QStringLiteral("Settings")), settings);
  EXPECT_EQ(windowGeometry(settings), moved);
}

// --- what survives the end of the process --------------------------------

TEST_F(QuenloProcessTest, TheViewerFrameSurvivesEveryWayOut) {
  // Each road out of the process, then a new launch: the viewer window opens
  // at the frame it had. SIGTERM ends the process as Quit does.
  struct Road {
    const char* name;
    std::function<void(QProcess*, const QString& id)> leave;
  };
  const std::vector<Road> roads = {
      {"Ctrl+Q", [](QProcess*, const QString& id) { keys(id, QStringLiteral("ctrl+q")); }},
      {"closing the last window",
       [](QProcess*, const QString& id) { keys(id, QStringLiteral("ctrl+w")); }},
      {"SIGTERM", [](QProcess* p, const QString&) { ::kill(static_cast<pid_t>(p->processId()), SIGTERM); }},
  };
  int step = 0;
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    QProcess* p = launch({QStringLiteral("calibration_cube.stl")});
    const QString id = windowNamed(QStringLiteral("calibration_cube.stl"));
    ASSERT_FALSE(id.isEmpty());
    // The first frame has passed: the window is as it stays.
    ASSERT_TRUE(waitFor([&] { return modelShown(id); }));
    ++step;
    const QRect wanted(60 + 30 * step, 80 + 20 * step, 900 - 40 * step, 600 + 10 * step);
    xdotool({"windowsize", "--sync", id, QString::number(wanted.width()), QString::number(wanted.height())});
    xdotool({"windowmove", "--sync", id, QString::number(wanted.x()), QString::number(wanted.y())});
    ASSERT_TRUE(waitFor([&] { return windowGeometry(id) == wanted; }, 20'000))
        << xdotool({"getwindowgeometry", id}).toStdString();
    // X delivers events in order: once a later key has shown its effect, the
    // window has taken in its new frame (a signal is not ordered with them).
    // The effect is a window of its own, which no repaint for the new frame
    // can look like.
    keys(id, QStringLiteral("ctrl+comma"));
    const QString settings = windowNamed(QStringLiteral("Settings"));
    ASSERT_FALSE(settings.isEmpty());
    keys(settings, QStringLiteral("ctrl+w"));
    ASSERT_TRUE(waitFor([] { return visibleWindowsNamed(QStringLiteral("^Settings$")) == 0; }));
    road.leave(p, id);
    ASSERT_EQ(finished(p), 0);

    QProcess* next = launch({QStringLiteral("calibration_cube.stl")});
    const QString again = windowNamed(QStringLiteral("calibration_cube.stl"));
    ASSERT_FALSE(again.isEmpty());
    EXPECT_TRUE(waitFor([&] { return windowGeometry(again) == wanted; }, 20'000))
        << xdotool({"getwindowgeometry", again}).toStdString();
    keys(again, QStringLiteral("ctrl+q"));
    ASSERT_EQ(finished(next), 0);
  }
}

TEST_F(QuenloProcessTest, SharedKeysWorkInTheSettingsWindow) {
  QProcess* p = launch({QStringLiteral("calibration_cube.stl")});
  const QString viewer = windowNamed(QStringLiteral("calibration_cube.stl"));
  ASSERT_FALSE(viewer.isEmpty());
  keys(viewer, QStringLiteral("ctrl+comma"));
  const QString settings = windowNamed(QStringLiteral("Settings"));
  ASSERT_FALSE(settings.isEmpty());

  // Ctrl+Shift+1 from the Settings window shows the welcome window.
  EXPECT_EQ(visibleWindowsNamed(QStringLiteral("^Quenlo for Linux$")), 0);
  keys(settings, QStringLiteral("ctrl+shift+1"));
  EXPECT_FALSE(windowNamed(QStringLiteral("Quenlo for Linux")).isEmpty());

  // Ctrl+O opens the open dialog over it.
  keys(settings, QStringLiteral("ctrl+o"));
  const QString open = windowNamed(QStringLiteral("Open"));
  ASSERT_FALSE(open.isEmpty());
  keys(open, QStringLiteral("Escape"));
  ASSERT_TRUE(waitFor([] { return visibleWindowsNamed(QStringLiteral("^Open$")) == 0; }));

  // Ctrl+Q quits the application.
  keys(settings, QStringLiteral("ctrl+q"));
  EXPECT_EQ(finished(p), 0);
}

TEST_F(QuenloProcessTest, AbsurdStoredValuesAreBroughtIntoRange) {
  // A settings file written by hand: a 10 MB currency, 5000 % infill, a
  // negative price and 2,000 recent files.
  {
    QSettings store(config_.file(QStringLiteral("Quenlo/Quenlo.conf")), QSettings::IniFormat);
    const QByteArray currency(10 * 1024 * 1024, 'X');
    store.setValue(QStringLiteral("filamentSettings"),
                   QByteArray(R"({"material":"pla","diameterMm":1.75,"infillPercent":5000,)"
                              R"("pricePerKg":-30,"currencyCode":")") + currency + "\"}");
    QStringList recents;
    for (int i = 0; i < 2000; ++i) recents << models_.file(QStringLiteral("missing-%1.stl").arg(i));
    store.setValue(QStringLiteral("recentDocuments"), recents);
    store.sync();
    ASSERT_EQ(store.status(), QSettings::NoError);
  }

  launch({});
  const QString welcome = windowNamed(QStringLiteral("Quenlo for Linux"));
  ASSERT_FALSE(welcome.isEmpty());
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_LE(windowGeometry(welcome).width(), screen.width());
  keys(welcome, QStringLiteral("ctrl+comma"));
  const QString settings = windowNamed(QStringLiteral("Settings"));
  ASSERT_FALSE(settings.isEmpty());
  // Its size and content are final once its image stops changing.
  const QImage shot = settledGrab(settings);
  EXPECT_LE(windowGeometry(settings).width(), screen.width());
  EXPECT_LE(windowGeometry(settings).height(), screen.height());
  if (const QString folder = qEnvironmentVariable("QUENLO_SCREENSHOTS"); !folder.isEmpty())
    shot.save(QDir(folder).filePath(QStringLiteral("settings-absurd-values.png")));

  // A model opens beside: its inspector shows sane values too, inside the screen.
  keys(settings, QStringLiteral("ctrl+o"));
  const QString open = windowNamed(QStringLiteral("Open"));
  ASSERT_FALSE(open.isEmpty());
  keys(open, QStringLiteral("Escape"));
  launch({QStringLiteral("calibration_cube.stl")});
  const QString viewer = windowNamed(QStringLiteral("calibration_cube.stl"));
  ASSERT_FALSE(viewer.isEmpty());
  ASSERT_TRUE(waitFor([&] { return modelShown(viewer); }));
  EXPECT_LE(windowGeometry(viewer).width(), screen.width());
}

}  // namespace
}  // namespace quenlo::app
