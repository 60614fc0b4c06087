// hand_over_flood_app_tool QUENLO [PATHS] [MESSAGES]
// hand_over_flood_app_tool QUENLO --files N [--command-line]
//
// What many files at once cost the running application, seen from outside.
// quenlo runs with runtime and config folders of its own.
//
// Missing paths (the first form): quenlo starts without a file (the welcome
// window); after 10 s idle its resident memory is read. Then MESSAGES
// hand-overs (default 1) of PATHS paths (default 2,000) under a missing
// folder go to it one after another, as later launches send them, and one
// empty hand-over after them:
//
//   taken     time until the instance confirmed each message
//   handled   from the first message until the empty one was confirmed (the
//             instance reads it only once it has handled the others)
//   windows   the visible windows of the process once their number stayed
//             the same for 2 s (within 60 s), and when that was
//   RSS       resident memory then, and the process's peak (VmHWM)
//
// Existing files (the second form): N small binary STL files (a cube each,
// part-0000.stl, ...) are made in a folder of their own. quenlo starts
// without a file and gets them in one hand-over, or, with --command-line,
// starts with them on its command line. Meanwhile another thread hands
// over an empty request (a request for a window, as a launch without files
// sends) every 50 ms, so the instance's answers are timed throughout:
//
//   first tab   from the request to the first file's tab on the screen (its
//               window, named after it, painted)
//   last tab    from the request to the last file's tab in front (the
//               window named after the last file, and an empty hand-over
//               answered after that, so the event loop has run since)
//   no answer   the longest an empty hand-over waited for its answer
//   memory      resident memory once the last tab is in front, and the
//               process's peak (VmHWM)
//   quit        from SIGTERM (which quits as Quit does) to the process's end
//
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

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "app/platform/single_instance.h"
#include "app_process.h"
#include "bench/cube_stl.h"

namespace {

using Clock = std::chrono::steady_clock;
using quenlo::app::SingleInstance;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

QStringList xdotool(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("xdotool"), arguments);
  if (!process.waitForFinished(60'000)) return {};
  return QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

int visibleWindows(qint64 pid) {
  return static_cast<int>(xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                   QString::number(pid), QStringLiteral("--name"), QStringLiteral(".")})
                              .size());
}

// The visible window of the process whose title holds `name`, or 0.
WId windowNamed(qint64 pid, const QString& name) {
  // --all: both the process and the name (else either would do).
  const QStringList ids = xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                   QString::number(pid), QStringLiteral("--name"),
                                   QString(name).replace(QLatin1Char('.'), QLatin1String("\\."))});
  return ids.isEmpty() ? 0 : ids.first().toULongLong();
}

// Whether the viewer window has painted its tab: a block at the left of the
// stage, halfway down, is one colour (the 3D view's background or the
// window's), neither black nor white. Unpainted, that part of the screen
// shows black or the root window's black-and-white pattern (the welcome
// window, narrower and centred, does not reach it).
bool isPainted(WId window) {
  const QImage shot = QGuiApplication::primaryScreen()->grabWindow(window).toImage();
  if (shot.isNull() || shot.width() < 100 || shot.height() < 100) return false;
  const QRgb first = shot.pixel(40, shot.height() / 2);
  for (int y = shot.height() / 2; y < shot.height() / 2 + 20; ++y)
    for (int x = 40; x < 60; ++x)
      if (shot.pixel(x, y) != first) return false;
  const int r = qRed(first), g = qGreen(first), b = qBlue(first);
  return !(r == 0 && g == 0 && b == 0) && !(r == 255 && g == 255 && b == 255);
}

// Waits until the instance at `socket` confirms an empty hand-over.
bool waitListening(const QString& socket, QProcess& quenlo) {
  QDeadlineTimer deadline(60'000);
  while (!QFile::exists(socket) ||
         SingleInstance::handOver(socket, {}, std::chrono::seconds(10)) != SingleInstance::HandOver::taken) {
    if (deadline.hasExpired() || quenlo.state() != QProcess::Running) return false;
    QThread::msleep(20);
  }
  return true;
}

int missingPaths(const QString& executable, int pathCount, int messages) {
  QTemporaryDir runtime, config;
  const QProcessEnvironment env = benchproc::isolatedEnvironment(runtime, config);
  const QString socket = runtime.filePath(QLatin1String(SingleInstance::socketName));

  QProcess quenlo;
  quenlo.setProcessEnvironment(env);
  quenlo.start(executable, {});
  if (!quenlo.waitForStarted()) return 1;
  if (!waitListening(socket, quenlo)) {
    std::fputs("the instance never listened\n", stderr);
    return 1;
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

// Empty hand-overs, one every 50 ms, each timed until its answer.
class Pinger {
 public:
  explicit Pinger(QString socket) : socket_(std::move(socket)) {}
  ~Pinger() { stop(); }

  void start() {
    thread_ = std::thread([this] {
      while (!stopping_) {
        const auto sent = Clock::now();
        const auto result = SingleInstance::handOver(socket_, {}, std::chrono::minutes(5));
        const double waited = ms(Clock::now() - sent);
        if (result == SingleInstance::HandOver::taken) {
          longestMs_ = std::max(longestMs_.load(), waited);
          ++answered_;
        } else if (result != SingleInstance::HandOver::noInstance) {
          ++unanswered_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  double longestMs() const { return longestMs_; }
  int answered() const { return answered_; }
  int unanswered() const { return unanswered_; }

 private:
  QString socket_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<double> longestMs_{0};
  std::atomic<int> answered_{0};
  std::atomic<int> unanswered_{0};
};

int existingFiles(const QString& executable, int count, bool commandLine) {
  QTemporaryDir runtime, config, models;
  const QProcessEnvironment env = benchproc::isolatedEnvironment(runtime, config);
  const QString socket = runtime.filePath(QLatin1String(SingleInstance::socketName));
  const QByteArray cube = cubeStl();
  QList<QByteArray> paths;
  QStringList names;
  for (int i = 0; i < count; ++i) {
    const QString name = QStringLiteral("part-%1.stl").arg(i, 4, 10, QLatin1Char('0'));
    QFile file(models.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(cube) != cube.size()) return 1;
    names << name;
    paths << QFile::encodeName(file.fileName());
  }

  QProcess quenlo;
  quenlo.setProcessEnvironment(env);
  quenlo.setWorkingDirectory(models.path());
  Pinger pinger(socket);
  Clock::time_point t0;
  if (commandLine) {
    t0 = Clock::now();
    quenlo.start(executable, names);
    if (!quenlo.waitForStarted()) return 1;
    pinger.start();
  } else {
    quenlo.start(executable, {});
    if (!quenlo.waitForStarted()) return 1;
    if (!waitListening(socket, quenlo)) {
      std::fputs("the instance never listened\n", stderr);
      return 1;
    }
    QThread::sleep(3);
    pinger.start();
    t0 = Clock::now();
    const SingleInstance::HandOver result = SingleInstance::handOver(socket, paths, std::chrono::minutes(5));
    std::printf("hand-over of %d files: %s after %.0f ms\n", count,
                result == SingleInstance::HandOver::taken ? "taken" : "NOT taken", ms(Clock::now() - t0));
  }
  const qint64 pid = quenlo.processId();

  QDeadlineTimer deadline(300'000);
  std::optional<double> firstMs;
  while (!firstMs && !deadline.hasExpired() && quenlo.state() == QProcess::Running) {
    if (const WId window = windowNamed(pid, names.first()); window && isPainted(window)) firstMs = ms(Clock::now() - t0);
    QThread::msleep(20);
  }
  std::optional<double> lastMs;
  while (!lastMs && !deadline.hasExpired() && quenlo.state() == QProcess::Running) {
    if (windowNamed(pid, names.last()) &&
        SingleInstance::handOver(socket, {}, std::chrono::minutes(5)) == SingleInstance::HandOver::taken)
      lastMs = ms(Clock::now() - t0);
    QThread::msleep(50);
  }
  const benchproc::Resident atLast = benchproc::resident(pid);
  // A few more answers after the last tab, with the tabs all in place.
  QThread::msleep(1000);
  pinger.stop();
  const benchproc::Resident settled = benchproc::resident(pid);

  std::printf("%s of %d small files on %d cores\n", commandLine ? "command line" : "hand-over", count,
              QThread::idealThreadCount());
  std::printf("  first tab painted   %8.0f ms\n", firstMs.value_or(-1));
  std::printf("  last tab in front   %8.0f ms\n", lastMs.value_or(-1));
  std::printf("  longest no answer   %8.0f ms (%d answered, %d unanswered)\n", pinger.longestMs(), pinger.answered(),
              pinger.unanswered());
  std::printf("  RSS at last tab     %8.1f MB, 1 s later %.1f MB, peak %.1f MB\n", atLast.totalKb / 1024.0,
              settled.totalKb / 1024.0, settled.peakKb / 1024.0);

  const auto q0 = Clock::now();
  ::kill(static_cast<pid_t>(pid), SIGTERM);
  const bool ended = quenlo.waitForFinished(120'000);
  std::printf("  quit                %8.0f ms%s\n", ms(Clock::now() - q0), ended ? "" : " (did not end)");
  if (!ended) {
    quenlo.kill();
    quenlo.waitForFinished(10'000);
  }
  return firstMs && lastMs ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QStringList args = QGuiApplication::arguments();
  if (args.size() >= 4 && args[2] == QLatin1String("--files")) {
    const bool commandLine = args.size() > 4 && args[4] == QLatin1String("--command-line");
    return existingFiles(args[1], std::max(1, args[3].toInt()), commandLine);
  }
  if (args.size() < 2 || args.size() > 4) {
    std::fputs("usage: hand_over_flood_app_tool QUENLO [PATHS] [MESSAGES]\n"
               "       hand_over_flood_app_tool QUENLO --files N [--command-line]\n",
               stderr);
    return 2;
  }
  return missingPaths(args[1], args.size() > 2 ? args[2].toInt() : 2000, args.size() > 3 ? args[3].toInt() : 1);
}
