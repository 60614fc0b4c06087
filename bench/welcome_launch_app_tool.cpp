// welcome_launch_app_tool QUENLO [FAILURE_LINES]: the real executable
// started without a file, seen from outside.
//
//   launch  from starting `quenlo` to the welcome window drawn on the
//           screen (the application icon's orange in the centred window)
//   RSS     resident memory of that process after 10 s idle, of which the
//           Mesa libraries' mapped pages
//
// The process gets its own runtime and config folders (so no recent files).
// With FAILURE_LINES, its config folder holds a remembered-thumbnail-failure
// file of that many lines, as a long-lived or crafted one would be: short
// paths of 60,000 kinds in turn, so later lines repeat earlier ones (95,000
// lines make a file just under 1 MiB).
// Run it under a display (xvfb-run -a -s "-screen 0 1920x1080x24") in a
// Release build.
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

// The centred 720-wide window shows the icon's orange.
bool welcomeShown() {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen->availableGeometry();
  const QRect window(area.center().x() - 360, area.center().y() - 250, 720, 500);
  const QImage shot = screen->grabWindow(0, window.x(), window.y(), window.width(), window.height()).toImage();
  int orange = 0;
  for (int y = 0; y < shot.height(); y += 2)
    for (int x = 0; x < 300 && x < shot.width(); x += 2) {
      const QColor c = shot.pixelColor(x, y);
      if (c.red() > 200 && c.green() > 100 && c.green() < 180 && c.blue() < 90) ++orange;
    }
  return orange > 100;
}

// Lines "<size> <modified ns> <path in hex>" of paths "/" + two bytes.
QByteArray failureLines(int count) {
  QByteArray text;
  for (int i = 0; i < count; ++i) {
    const int kind = i % 60'000;
    const char path[] = {'/', char(1 + kind / 250), char(1 + kind % 250)};
    text += "0 0 " + QByteArray(path, 3).toHex() + '\n';
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QStringList args = QGuiApplication::arguments();
  if (args.size() != 2 && args.size() != 3) {
    std::fputs("usage: welcome_launch_app_tool QUENLO [FAILURE_LINES]\n", stderr);
    return 2;
  }
  QTemporaryDir runtime, config;
  const QProcessEnvironment env = benchproc::isolatedEnvironment(runtime, config);
  if (args.size() == 3) {
    QDir(config.path()).mkpath(QStringLiteral("Quenlo"));
    QFile failures(config.filePath(QStringLiteral("Quenlo/thumbnail-failures")));
    if (!failures.open(QIODevice::WriteOnly)) return 1;
    const QByteArray text = failureLines(args[2].toInt());
    failures.write(text);
    std::printf("failure file: %s lines, %lld bytes\n", qPrintable(args[2]), static_cast<long long>(text.size()));
  }

  QProcess quenlo;
  quenlo.setProcessEnvironment(env);
  const auto t0 = Clock::now();
  quenlo.start(args[1], {});
  if (!quenlo.waitForStarted()) return 1;
  QDeadlineTimer deadline(60'000);
  while (!welcomeShown()) {
    if (deadline.hasExpired() || quenlo.state() != QProcess::Running) {
      std::fputs("no welcome window on the screen\n", stderr);
      return 1;
    }
    QThread::msleep(5);
  }
  std::printf("launch to welcome window drawn: %.0f ms\n",
              std::chrono::duration<double, std::milli>(Clock::now() - t0).count());

  QThread::sleep(10);
  const benchproc::Resident idle = benchproc::resident(quenlo.processId());
  std::printf("RSS after 10 s idle (welcome window): %.1f MB, Mesa libraries %.1f MB\n",
              idle.totalKb / 1024.0, idle.mesaKb / 1024.0);
  quenlo.terminate();
  quenlo.waitForFinished(10'000);
  return 0;
}
