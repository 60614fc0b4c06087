// hand_over_flood_app_tool QUENLO [PATHS] [MESSAGES]: what hand-overs of
// many missing paths cost the running application, seen from outside.
//
// quenlo starts without a file (the welcome window) with runtime and config
// folders of its own; after 10 s idle its resident memory is read. Then
// MESSAGES hand-overs (default 1) of PATHS paths (default 2,000) under a
// missing folder go to it one after another, as later launches send them,
// and one empty hand-over after them:
//
//   taken     time until the instance confirmed each message
//   handled   from the first message until the empty one was confirmed (the
//             instance reads it only once it has handled the others)
//   windows   the visible windows of the process once their number stayed
//             the same for 2 s (within 60 s), and when that was
//   RSS       resident memory then, and the process's peak (VmHWM)
//
// Run it under a display (xvfb-run -a -s "-screen 0 1920x1080x24") in a
// Release build.
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cstdio>

#include "app/platform/single_instance.h"
#include "app_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using quenlo::app::SingleInstance;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int visibleWindows(qint64 pid) {
  QProcess xdotool;
  xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--pid"), QString::number(pid),
                                            QStringLiteral("--name"), QStringLiteral(".")});
  if (!xdotool.waitForFinished(60'000)) return -1;
  return static_cast<int>(xdotool.readAllStandardOutput().count('\n'));
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QStringList args = QGuiApplication::arguments();
  if (args.size() < 2 || args.size() > 4) {
    std::fputs("usage: hand_over_flood_app_tool QUENLO [PATHS] [MESSAGES]\n", stderr);
    return 2;
  }
  const int pathCount = args.size() > 2 ? args[2].toInt() : 2000;
  const int messages = args.size() > 3 ? args[3].toInt() : 1;
  QTemporaryDir runtime, config;
  const QProcessEnvironment env = benchproc::isolatedEnvironment(runtime, config);
  const QString socket = runtime.filePath(QLatin1String(SingleInstance::socketName));

  QProcess quenlo;
  quenlo.setProcessEnvironment(env);
  quenlo.start(args[1], {});
  if (!quenlo.waitForStarted()) return 1;
  // Listening once an empty hand-over (a request for a window) is taken.
  QDeadlineTimer deadline(60'000);
  while (!QFile::exists(socket) ||
         SingleInstance::handOver(socket, {}, std::chrono::seconds(10)) != SingleInstance::HandOver::taken) {
    if (deadline.hasExpired() || quenlo.state() != QProcess::Running) {
      std::fputs("the instance never listened\n", stderr);
      return 1;
    }
    QThread::msleep(20);
  }
  QThread::sleep(10);
  const benchproc::Resident idle = benchproc::resident(quenlo.processId());
  std::printf("RSS after 10 s idle (welcome window): %.1f MB, %d visible windows\n", idle.totalKb / 1024.0,
              visibleWindows(quenlo.processId()));

  const QByteArray folder = QFile::encodeName(runtime.filePath(QStringLiteral("missing-folder")));
  const auto t0 = Clock::now();
  for (int m = 0; m < messages; ++m) {
    QList<QByteArray> paths;
    for (int i = 0; i < pathCount; ++i)
      paths << folder + "/message-" + QByteArray::number(m) + "/model-" + QByteArray::number(i) + ".stl";
    const auto sent = Clock::now();
    const SingleInstance::HandOver result = SingleInstance::handOver(socket, paths, std::chrono::minutes(5));
    std::printf("message %d of %d paths (%lld bytes): %s after %.0f ms\n", m + 1, pathCount,
                static_cast<long long>(SingleInstance::encode(paths).size()),
                result == SingleInstance::HandOver::taken ? "taken" : "NOT taken", ms(Clock::now() - sent));
  }
  const bool pinged = SingleInstance::handOver(socket, {}, std::chrono::minutes(5)) == SingleInstance::HandOver::taken;
  std::printf("handled (empty hand-over %s): %.0f ms after the first message\n", pinged ? "taken" : "NOT taken",
              ms(Clock::now() - t0));

  int windows = visibleWindows(quenlo.processId());
  auto steadySince = Clock::now();
  const auto limit = t0 + std::chrono::seconds(60);
  while (Clock::now() - steadySince < std::chrono::seconds(2) && Clock::now() < limit) {
    QThread::msleep(200);
    const int now = visibleWindows(quenlo.processId());
    if (now != windows) {
      windows = now;
      steadySince = Clock::now();
    }
  }
  const benchproc::Resident after = benchproc::resident(quenlo.processId());
  std::printf("windows: %d visible, steady from %.0f ms after the first message\n", windows, ms(steadySince - t0));
  std::printf("RSS: %.1f MB (+%.1f MB), peak %.1f MB\n", after.totalKb / 1024.0,
              (after.totalKb - idle.totalKb) / 1024.0, after.peakKb / 1024.0);
  quenlo.kill();
  quenlo.waitForFinished(10'000);
  return 0;
}
