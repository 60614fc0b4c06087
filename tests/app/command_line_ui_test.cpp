// The command line of the real quenlo: --help, -h and --version print to
// standard output and exit 0 without a window or a hand-over; another
// argument that starts with "-" and names no existing file is refused with
// one line on standard error and exit status 2, also without a display;
// Qt's own options are taken by Qt; a file whose name starts with "-" opens
// when given as a path, or when it exists under that name. This program
// listens as the running instance, so a launch that does hand over reaches
// it. And a start without files that no settings file can hold.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "app/base/build_config.h"
#include "app/platform/single_instance.h"
#include "tests/app/app_test_support.h"
#include "tests/app/base/irregular_files.h"
#include "tests/app/viewer_test_support.h"

namespace quenlo::app {
namespace {

using testing::runEventsUntil;
using testing::TemporaryFolder;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment(false));

struct Launch {
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
};

// One launch and what it must give.
struct Case {
  QStringList arguments;
  int exitCode;
  QByteArray out;
  QByteArray err;
  QList<QByteArray> handedOver;  // nothing: no hand-over at all
};

const QByteArray usage =
    "Usage: quenlo [FILE...]\n"
    "Opens 3D-printing model files (STL, OBJ, PLY, 3MF) in viewer windows; a running Quenlo opens them as tabs.\n";

QByteArray refused(const QByteArray& option) {
  return "quenlo: unknown option " + option + " (see quenlo --help; a file of that name opens as ./" + option + ")\n";
}

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = testing::withFoldersOfItsOwn(QProcessEnvironment::systemEnvironment(), folders_, QStringLiteral("quenlo"));
    env_.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    instance_.emplace(env_.value(QStringLiteral("XDG_RUNTIME_DIR")) + QLatin1Char('/') +
                      QLatin1String(SingleInstance::socketName));
    ASSERT_TRUE(instance_->listen());
    QFile part(models_.file(QStringLiteral("-part.stl")));
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.write("solid x\nendsolid x\n");
  }

  Launch launchIn(const QProcessEnvironment& env, const QStringList& arguments) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(models_.path());
    p.start(QStringLiteral(QUENLO_EXECUTABLE), arguments);
    EXPECT_TRUE(runEventsUntil([&] { return p.state() == QProcess::NotRunning; }));
    Launch run;
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
  }

  QByteArray modelPath(const QByteArray& relative) const { return QFile::encodeName(models_.path()) + '/' + relative; }

  // Launches with `env` and checks the launch against `c`.
  void expectLaunch(const QProcessEnvironment& env, const Case& c) {
    QSignalSpy received(&*instance_, &SingleInstance::received);
    const Launch run = launchIn(env, c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    if (c.handedOver.isEmpty()) {
      EXPECT_EQ(received.size(), 0);
    } else {
      ASSERT_EQ(received.size(), 1);
      EXPECT_EQ(received[0][0].value<QList<QByteArray>>(), c.handedOver);
    }
  }

  TemporaryFolder folders_, models_;
  QProcessEnvironment env_;
  std::optional<SingleInstance> instance_;
};

TEST_F(CommandLineTest, OptionsAndFilesThatLookLikeOptions) {
  const QByteArray version = "quenlo " + buildConfigString(kVersionKey).toUtf8() + "\n";
  const QByteArray refusedX = "quenlo: unknown option -x (see quenlo --help; a file of that name opens as ./-x)\n";
  const QByteArray refusedBogus =
      "quenlo: unknown option --bogus (see quenlo --help; a file of that name opens as ./--bogus)\n";
  const Case cases[] = {
      {{"--help"}, 0, usage, {}, {}},
      {{"-h"}, 0, usage, {}, {}},
      {{"--version"}, 0, version, {}, {}},
      {{"-part.stl", "--help"}, 0, usage, {}, {}},
      {{"--version", "-x"}, 0, version, {}, {}},
      {{"-x"}, 2, {}, refusedX, {}},
      {{"-part.stl", "--bogus"}, 2, {}, refusedBogus, {}},
      {{"./-part.stl"}, 0, {}, {}, {modelPath("./-part.stl")}},
      {{"-part.stl"}, 0, {}, {}, {modelPath("-part.stl")}},
      // Qt's own options, with their values, whatever those look like.
      {{"-style", "Fusion", "--reverse", "-qwindowtitle", "-x", "-part.stl"}, 0, {}, {}, {modelPath("-part.stl")}},
      {{"--style=Fusion", "-name", "--bogus", "./-part.stl"}, 0, {}, {}, {modelPath("./-part.stl")}},
      {{"-style", "Fusion", "-x"}, 2, {}, refusedX, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(u' ').toStdString());
    expectLaunch(env_, c);
  }
  EXPECT_FALSE(buildConfigString(kVersionKey).isEmpty());
}

// Without a display (no DISPLAY, no WAYLAND_DISPLAY; Qt's platform unset or
// xcb) the options are checked before Qt would need one: an unknown option
// gets the program's own line and status 2, not Qt's display error, and
// Qt's options still pass with their values (the offscreen platform needs
// no display, so that launch hands its file over). An option that only
// Qt's X11 platform takes is refused once Qt leaves it in place.
TEST_F(CommandLineTest, WithoutADisplayOptionsAreCheckedFirst) {
  const Case cases[] = {
      {{"--bogus"}, 2, {}, refused("--bogus"), {}},
      {{"-x"}, 2, {}, refused("-x"), {}},
      {{"-part.stl", "--bogus", "-y"}, 2, {}, refused("--bogus"), {}},
      {{"-platform", "xcb", "--bogus"}, 2, {}, refused("--bogus"), {}},
      {{"--display", ":9", "-style=Fusion", "--stylesheet", "none.qss", "-zz"}, 2, {}, refused("-zz"), {}},
      {{"-qwindowtitle", "--bogus", "-reverse", "-y"}, 2, {}, refused("-y"), {}},
      {{"--help"}, 0, usage, {}, {}},
      {{"-x", "--version"}, 0, "quenlo " + buildConfigString(kVersionKey).toUtf8() + "\n", {}, {}},
      {{"-platform", "offscreen", "-reverse", "-part.stl"}, 0, {}, {}, {modelPath("-part.stl")}},
      {{"-platform", "offscreen", "-geometry", "10x10", "-part.stl"}, 2, {}, refused("-geometry"), {}},
  };
  for (const char* platform : {"", "xcb"}) {
    QProcessEnvironment env = env_;
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (*platform) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(platform));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string("platform '") + platform + "': " + c.arguments.join(u' ').toStdString());
      expectLaunch(env, c);
    }
  }
}

// No settings file holds the start, also not one in a system folder of
// XDG_CONFIG_DIRS that Qt's settings fall back on: with a FIFO, a folder,
// an oversized file or a link to a device there, quenlo comes up (its event
// loop answers a second launch), names the file once on standard error,
// quits on SIGTERM and leaves the file as it was.
TEST_F(CommandLineTest, NoSystemSettingsFileHoldsTheStart) {
  instance_.reset();
  const QString socket =
      env_.value(QStringLiteral("XDG_RUNTIME_DIR")) + QLatin1Char('/') + QLatin1String(SingleInstance::socketName);
  const QByteArray oversized = "[General]\nmodelColor=green\n" + QByteArray(2'000'000, ';') + "\n";
  for (const testing::Irregular kind : testing::kIrregulars) {
    SCOPED_TRACE(testing::describe(kind));
    TemporaryFolder system;
    const QString path = system.file(QStringLiteral("Quenlo/Quenlo.conf"));
    ASSERT_TRUE(testing::placeIrregular(kind, path, oversized));
    QProcessEnvironment env = env_;
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), system.path());
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(models_.path());
    p.start(QStringLiteral(QUENLO_EXECUTABLE), QStringList());
    ASSERT_TRUE(p.waitForStarted());
    // Answered once the event loop runs; a start held by the file would
    // never answer.
    EXPECT_TRUE(runEventsUntil([&] {
      return p.state() != QProcess::Running ||
             SingleInstance::handOver(socket, {}, std::chrono::milliseconds(500)) == SingleInstance::HandOver::taken;
    }));
    EXPECT_EQ(p.state(), QProcess::Running);
    p.terminate();
    if (!runEventsUntil([&] { return p.state() == QProcess::NotRunning; })) p.kill();
    p.waitForFinished();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    const QList<QByteArray> lines = p.readAllStandardError().split('\n');
    const QByteArray name = QFile::encodeName(path);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const QByteArray& l) { return l.contains(name); }), 1);
    EXPECT_TRUE(testing::isUnchanged(kind, path, oversized));
  }
}

// With no instance running, --help and --version do not become one: nothing
// listens afterwards.
TEST_F(CommandLineTest, InformationOptionsNeverStartAnInstance) {
  instance_.reset();
  for (const QString& option : {QStringLiteral("--help"), QStringLiteral("--version")}) {
    SCOPED_TRACE(option.toStdString());
    const Launch run = launchIn(env_, {option});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(run.out.isEmpty());
    EXPECT_EQ(SingleInstance::handOver(env_.value(QStringLiteral("XDG_RUNTIME_DIR")) + QLatin1Char('/') +
                                           QLatin1String(SingleInstance::socketName),
                                       {}),
              SingleInstance::HandOver::noInstance);
  }
}

}  // namespace
}  // namespace quenlo::app
