// launch_app_tool QUENLO CUBE OTHER: the real executable seen from outside.
//
//   launch     from starting `quenlo CUBE` to the model's first pixels on
//              the screen (the centre of the screen turns model-coloured)
//   RSS        resident memory of that process after 10 s idle, of which the
//              Mesa libraries' mapped pages (file-backed, by name)
//   hand-over  `quenlo OTHER` from start to exit (it hands over and exits)
//   RSS again  after the second tab and 10 s idle
//
// Each run gets its own runtime and config folders. Run it under a display
// (xvfb-run -a -s "-screen 0 1920x1080x24") in a Release build.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include "app_process.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The screen's centre pixel looks like the orange model colour.
bool modelShown() {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen->geometry();
  const QImage shot = screen->grabWindow(0, area.center().x() - 2, area.center().y() - 2, 4, 4).toImage();
  if (shot.isNull()) return false;
  const QColor c = shot.pixelColor(2, 2);
  return c.red() > 150 && c.green() > 60 && c.green() < 170 && c.blue() < 90;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QStringList args = QGuiApplication::arguments();
  if (args.size() != 4) {
    std::fputs("usage: launch_app_tool QUENLO CUBE OTHER\n", stderr);
    return 2;
  }
  QTemporaryDir runtime, config;
  const QProcessEnvironment env = benchproc::isolatedEnvironment(runtime, config);

  QProcess first;
  first.setProcessEnvironment(env);
  const auto t0 = Clock::now();
  first.start(args[1], {args[2]});
  if (!first.waitForStarted()) return 1;
  QDeadlineTimer deadline(60'000);
  while (!modelShown()) {
    if (deadline.hasExpired() || first.state() != QProcess::Running) {
      std::fputs("no model on the screen\n", stderr);
      return 1;
    }
    QThread::msleep(5);
  }
  std::printf("launch to first model frame: %.0f ms\n", ms(Clock::now() - t0));

  QThread::sleep(10);
  const benchproc::Resident idle = benchproc::resident(first.processId());
  std::printf("RSS after 10 s idle (cube): %.1f MB, Mesa libraries %.1f MB\n", idle.totalKb / 1024.0,
              idle.mesaKb / 1024.0);

  QProcess second;
  second.setProcessEnvironment(env);
  const auto h0 = Clock::now();
  second.start(args[1], {args[3]});
  second.waitForFinished(30'000);
  std::printf("hand-over (start to exit %d): %.0f ms\n", second.exitCode(), ms(Clock::now() - h0));

  QThread::sleep(10);
  const benchproc::Resident two = benchproc::resident(first.processId());
  std::printf("RSS after 10 s idle (two tabs): %.1f MB (+%.1f MB), Mesa libraries %.1f MB\n",
              two.totalKb / 1024.0, (two.totalKb - idle.totalKb) / 1024.0, two.mesaKb / 1024.0);
  first.terminate();
  first.waitForFinished(10'000);
  return 0;
}
