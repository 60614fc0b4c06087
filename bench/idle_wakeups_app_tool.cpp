// idle_wakeups_app_tool QUENLO [SECONDS]: how often the real executable
// wakes up once it is left alone, for a few ways of leaving it.
//
//   one cube                 `quenlo cube.stl`, nothing more
//   hand-over                `quenlo grid.stl` (200,000 triangles), and 0.5 s
//                            later `quenlo cube.stl`, handed over as a tab
//   one failure tab          `quenlo noise.stl` (bytes that are no model)
//   four failure tabs        `quenlo` with four such files
//   minimised mid-move       a cube turned (Left), Reset View (Ctrl+0) and
//                            at once Minimize (Ctrl+M)
//   tab switched mid-move    two cubes; the front one turned and reset, and
//                            at once the other tab (Ctrl+Tab)
//   tab closed mid-move      the same, closing the front tab (Ctrl+W)
//
// Each scenario starts its own process (with runtime and config folders of
// its own), leaves it 5 s to settle once the sequence is done, then reads
// the context switches of its threads (voluntary and not, from
// /proc/PID/task/*/status) and its processor time over SECONDS (default
// 10): the wake-ups per second of the GUI thread and of all threads, and
// the share of one core. Keys are real key events (xdotool). Run it under a
// display in a Release build; it starts the openbox window manager there
// when none runs, so that a minimised window is really iconified:
//
//   cd build/release
//   xvfb-run -a -s "-screen 0 1920x1080x24" bench/idle_wakeups_app_tool app/quenlo
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "app_process.h"
#include "bench/cube_stl.h"
#include "bench/height_field_stl.h"

namespace {

struct Switches {
  long mainThread = 0;
  long allThreads = 0;
  long ticks = 0;  // user and system processor time, in clock ticks
};

long switchesOf(const QString& statusPath) {
  QFile status(statusPath);
  if (!status.open(QIODevice::ReadOnly)) return 0;
  long count = 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
      count += line.mid(line.indexOf(':') + 1).trimmed().toLong();
  return count;
}

Switches switchesNow(qint64 pid) {
  Switches s;
  const QString task = QStringLiteral("/proc/%1/task").arg(pid);
  for (const QString& tid : QDir(task).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const long n = switchesOf(task + QLatin1Char('/') + tid + QStringLiteral("/status"));
    s.allThreads += n;
    if (tid.toLongLong() == pid) s.mainThread = n;
  }
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (stat.open(QIODevice::ReadOnly)) {
    const QByteArray text = stat.readAll();
    // The fields after the command name (which may hold spaces); utime and
    // stime are fields 14 and 15 of the line.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 12) s.ticks = fields[11].toLong() + fields[12].toLong();
  }
  return s;
}

int run(const QString& program, const QStringList& arguments) {
  QProcess p;
  p.start(program, arguments);
  p.waitForFinished(30'000);
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

void keys(const QStringList& names) {
  run(QStringLiteral("xdotool"), QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("0")} + names);
}

// Puts the keyboard on the process's visible window.
void activate(qint64 pid) {
  QProcess search;
  search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                           QStringLiteral("--pid"), QString::number(pid)});
  search.waitForFinished(30'000);
  const QList<QByteArray> ids = search.readAllStandardOutput().split('\n');
  if (ids.isEmpty() || ids.first().isEmpty()) return;
  run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(ids.first())});
}

struct Scenario {
  const char* name;
  QStringList files;
  // What happens after the start (given the process's id and environment):
  // a hand-over, keys.
  std::function<void(qint64, const QProcessEnvironment&)> then;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() < 2 || args.size() > 3) {
    std::fputs("usage: idle_wakeups_app_tool QUENLO [SECONDS]\n", stderr);
    return 2;
  }
  const QString quenlo = args[1];
  const int seconds = args.size() == 3 ? std::max(1, args[2].toInt()) : 10;
  for (const char* tool : {"xdotool", "openbox"})
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
      std::fprintf(stderr, "%s is not installed\n", tool);
      return 2;
    }

  QTemporaryDir folder;
  auto write = [&folder](const QString& name, const QByteArray& bytes) {
    QFile file(folder.filePath(name));
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
    return file.fileName();
  };
  const QString cube = write(QStringLiteral("cube.stl"), cubeStl());
  const QString cubeB = write(QStringLiteral("cube-b.stl"), cubeStl());
  QStringList noise;
  for (int i = 0; i < 4; ++i) noise << write(QStringLiteral("noise-%1.stl").arg(i), QByteArray(1000, '\x7f'));
  const QString grid = QString::fromStdString(
      benchfile::heightFieldStl("idle_wakeups_grid.stl", 500, 200, false).string());

  // A window manager, unless one runs; it goes when this tool ends.
  QProcess openbox;
  openbox.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  openbox.start(QStringLiteral("openbox"), QStringList{});
  QThread::sleep(1);

  const auto moveThen = [](const QString& key) {
    return [key](qint64 pid, const QProcessEnvironment&) {
      // The window up and the files read before the keys.
      QThread::sleep(3);
      activate(pid);
      keys({QStringLiteral("Left"), QStringLiteral("ctrl+0"), key});
    };
  };
  const std::vector<Scenario> scenarios{
      {"one cube", {cube}, {}},
      {"hand-over: 200,000 triangles, a cube 0.5 s later",
       {grid},
       [&](qint64, const QProcessEnvironment& env) {
         QThread::msleep(500);
         QProcess second;
         second.setProcessEnvironment(env);
         second.start(quenlo, {cube});
         second.waitForFinished(30'000);
       }},
      {"one failure tab", {noise[0]}, {}},
      {"four failure tabs", noise, {}},
      {"minimised mid-move", {cube}, moveThen(QStringLiteral("ctrl+m"))},
      {"tab switched mid-move", {cube, cubeB}, moveThen(QStringLiteral("ctrl+Tab"))},
      {"tab closed mid-move", {cube, cubeB}, moveThen(QStringLiteral("ctrl+w"))},
  };

  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  std::printf("%ld cores online; %d s measured after 5 s to settle\n", sysconf(_SC_NPROCESSORS_ONLN), seconds);
  std::printf("%-50s %12s %12s %10s\n", "scenario", "GUI thread/s", "all/s", "% of core");
  for (const Scenario& s : scenarios) {
    QTemporaryDir runtime, config;
    const QProcessEnvironment env = benchproc::isolatedEnvironment(runtime, config);
    QProcess first;
    first.setProcessEnvironment(env);
    first.setStandardOutputFile(QProcess::nullDevice());
    first.setStandardErrorFile(QProcess::nullDevice());
    first.start(quenlo, s.files);
    if (!first.waitForStarted()) return 1;
    const qint64 pid = first.processId();
    if (s.then) s.then(pid, env);
    QThread::sleep(5);
    const Switches a = switchesNow(pid);
    QThread::sleep(seconds);
    const Switches b = switchesNow(pid);
    std::printf("%-50s %12.1f %12.1f %10.2f\n", s.name, double(b.mainThread - a.mainThread) / seconds,
                double(b.allThreads - a.allThreads) / seconds,
                100.0 * double(b.ticks - a.ticks) / double(ticksPerSecond) / seconds);
    std::fflush(stdout);
    first.terminate();
    if (!first.waitForFinished(10'000)) {
      first.kill();
      first.waitForFinished(10'000);
    }
  }
  openbox.terminate();
  openbox.waitForFinished(10'000);
  return 0;
}
