// The command line of the real quenlo: --help, -h and --version print to
// standard output and exit 0 without a window or a hand-over; another
// argument that starts with "-" and names no existing file is refused with
// one line on standard error and exit status 2; a file whose name starts
// with "-" opens when given as a path, or when it exists under that name.
// This program listens as the running instance, so a launch that does hand
// over reaches it.
#include <QFile>
#include <QProcess>
#include <QSignalSpy>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>

#include "app/base/build_config.h"
#include "app/platform/single_instance.h"
#include "tests/app/app_test_support.h"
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

  Launch launch(const QStringList& arguments) {
    QProcess p;
    p.setProcessEnvironment(env_);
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

  TemporaryFolder folders_, models_;
  QProcessEnvironment env_;
  std::optional<SingleInstance> instance_;
};

TEST_F(CommandLineTest, OptionsAndFilesThatLookLikeOptions) {
  const QByteArray usage =
      "Usage: quenlo [FILE...]\n"
      "Opens 3D-printing model files (STL, OBJ, PLY, 3MF) in viewer windows; a running Quenlo opens them as tabs.\n";
  const QByteArray version = "quenlo " + buildConfigString(kVersionKey).toUtf8() + "\n";
  const QByteArray refusedX = "quenlo: unknown option -x (see quenlo --help; a file of that name opens as ./-x)\n";
  const QByteArray refusedBogus =
      "quenlo: unknown option --bogus (see quenlo --help; a file of that name opens as ./--bogus)\n";
  struct Case {
    QStringList arguments;
    int exitCode;
    QByteArray out;
    QByteArray err;
    QList<QByteArray> handedOver;  // nothing: no hand-over at all
  };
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(u' ').toStdString());
    QSignalSpy received(&*instance_, &SingleInstance::received);
    const Launch run = launch(c.arguments);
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
  EXPECT_FALSE(buildConfigString(kVersionKey).isEmpty());
}

// With no instance running, --help and --version do not become one: nothing
// listens afterwards.
TEST_F(CommandLineTest, InformationOptionsNeverStartAnInstance) {
  instance_.reset();
  for (const QString& option : {QStringLiteral("--help"), QStringLiteral("--version")}) {
    SCOPED_TRACE(option.toStdString());
    const Launch run = launch({option});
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
