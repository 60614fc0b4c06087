// orbit_tabs_app_tool QUENLO [--tabs N] [--grid AROUND ACROSS] [--steps S]
//                            [--hud] [--minimise] [--idle SECONDS]
//
// What large models cost the running application while the user orbits them,
// seen from outside. N copies (default 1) of a closed binary STL torus of
// 2 x AROUND x ACROSS triangles (default 1000 x 1000: 2,000,000) are opened
// on quenlo's command line, so they come up as N tabs of one viewer window,
// the last in front. quenlo runs with runtime and config folders of its own
// and this process's environment otherwise (LP_NUM_THREADS, an affinity set
// with taskset, and so on).
//
//   1. Once the window is painted and the process has gone quiet, each tab in
//      turn, from the one in front on, is orbited with a real drag of the
//      mouse (S steps of 4 px, default 300, 20 ms apart, three to the right
//      for every one back, each tab's drag a little longer; xdotool) and
//      then left with Ctrl+Tab; a tab shown for the first time makes its
//      view then.
//   2. With more than one tab, Ctrl+Tab goes round the tabs once more; each
//      comes back from the background, and the time from the key to the
//      first frame that equals the tab's last frame before it was left is
//      its "back" time. With --minimise, the window is minimised for 3 s and
//      mapped again, timed the same way.
//   3. The process is then left idle (default 12 s).
//
// Printed: resident memory (VmRSS) when loaded, the highest VmRSS seen in
// every orbit (sampled every 20 ms) and after it went quiet, the "back"
// times with the memory held while the tab was away, VmRSS after the idle
// wait, and the process's peak (VmHWM). With --hud, Mesa's frame counter of
// the window (GALLIUM_HUD=fps, dumped every 0.5 s without being drawn) gives
// the median and lowest frames per second of every orbit, from its third
// sample on.
//
// Run it on a display with a window manager (Xvfb and openbox), in a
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
#include <optional>
#include <thread>
#include <vector>

#include "app_process.h"
#include "bench/bench_torus.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

QStringList xdotool(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("xdotool"), arguments);
  if (!process.waitForFinished(120'000)) return {};
  return QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// A value in kB of /proc/PID/status ("VmRSS:", "VmHWM:"); 0 when unreadable.
long statusKb(qint64 pid, const char* key) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(key)) return line.mid(static_cast<int>(qstrlen(key))).trimmed().split(' ').first().toLong();
  return 0;
}

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

// User and system time of the process in clock ticks.
long long cpuTicks(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray text = stat.readAll();
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return -1;
  return fields[11].toLongLong() + fields[12].toLongLong();
}

// Waits until the process used no CPU time for `quiet` (at most `limit`).
void waitQuiet(qint64 pid, std::chrono::milliseconds quiet, std::chrono::seconds limit) {
  const auto giveUp = Clock::now() + limit;
  long long last = cpuTicks(pid);
  auto since = Clock::now();
  while (Clock::now() < giveUp && Clock::now() - since < quiet) {
    QThread::msleep(100);
    const long long now = cpuTicks(pid);
    if (now != last) {
      last = now;
      since = Clock::now();
    }
  }
}

// The visible window of the process whose title holds `name`, or 0.
WId windowNamed(qint64 pid, const QString& name) {
  const QStringList ids = xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                                   QStringLiteral("--pid"), QString::number(pid), QStringLiteral("--name"),
                                   QString(name).replace(QLatin1Char('.'), QLatin1String("\\."))});
  return ids.isEmpty() ? 0 : ids.first().toULongLong();
}

// The middle of the window, where the 3D view is (the inspector and the bars
// lie around it).
QImage middleOf(WId window) {
  const QImage shot = QGuiApplication::primaryScreen()->grabWindow(window).toImage();
  if (shot.width() < 200 || shot.height() < 200) return {};
  return shot.copy(shot.width() / 5, shot.height() / 4, shot.width() * 2 / 5, shot.height() / 2)
      .convertToFormat(QImage::Format_RGB32);
}

// The highest VmRSS of the process while it runs, sampled every 20 ms.
class RssSampler {
 public:
  explicit RssSampler(qint64 pid) : pid_(pid) {
    thread_ = std::thread([this] {
      while (!stopping_) {
        highest_ = std::max(highest_.load(), statusKb(pid_, "VmRSS:"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~RssSampler() { stop(); }
  long stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    return highest_;
  }

 private:
  qint64 pid_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<long> highest_{0};
};

// Frames per second from the HUD's dump, one value a line.
std::vector<double> hudValues(const QString& file) {
  std::vector<double> values;
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return values;
  for (const QByteArray& line : f.readAll().split('\n')) {
    bool ok = false;
    const double v = line.trimmed().toDouble(&ok);
    if (ok) values.push_back(v);
  }
  return values;
}

struct Options {
  QString quenlo;
  int tabs = 1;
  int around = 1000;
  int across = 1000;
  int steps = 300;
  bool hud = false;
  bool minimise = false;
  int idleSeconds = 12;
};

// Times from a key or a map to the first frame of the middle that equals
// `expected`; nothing within 30 s.
std::optional<double> timeBack(WId window, const QImage& expected, const QStringList& action) {
  const auto t0 = Clock::now();
  xdotool(action);
  while (Clock::now() - t0 < std::chrono::seconds(30)) {
    if (middleOf(window) == expected) return ms(Clock::now() - t0);
    QThread::msleep(2);
  }
  return std::nullopt;
}

int run(const Options& o) {
  QTemporaryDir runtime, config, models, hudDir;
  QProcessEnvironment env = benchproc::isolatedEnvironment(runtime, config);
  if (o.hud) {
    env.insert(QStringLiteral("GALLIUM_HUD"), QStringLiteral("fps"));
    env.insert(QStringLiteral("GALLIUM_HUD_VISIBLE"), QStringLiteral("false"));
    env.insert(QStringLiteral("GALLIUM_HUD_DUMP_DIR"), hudDir.path());
  }
  const QString first = models.filePath(QStringLiteral("torus-1.stl"));
  benchmesh::writeTorusStl(QFile::encodeName(first).toStdString(), o.around, o.across);
  QStringList names;
  for (int i = 1; i <= o.tabs; ++i) {
    const QString name = QStringLiteral("torus-%1.stl").arg(i);
    if (i > 1 && !QFile::copy(first, models.filePath(name))) return 1;
    names << name;
  }

  QProcess quenlo;
  quenlo.setProcessEnvironment(env);
  quenlo.setWorkingDirectory(models.path());
  quenlo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  quenlo.start(o.quenlo, names);
  if (!quenlo.waitForStarted()) return 1;
  const qint64 pid = quenlo.processId();

  WId window = 0;
  QDeadlineTimer deadline(300'000);
  while (!window && !deadline.hasExpired() && quenlo.state() == QProcess::Running) {
    window = windowNamed(pid, names.last());
    QThread::msleep(100);
  }
  if (!window) {
    std::fputs("no viewer window\n", stderr);
    return 1;
  }
  waitQuiet(pid, std::chrono::milliseconds(1500), std::chrono::seconds(120));
  const QStringList geometry = xdotool({QStringLiteral("getwindowgeometry"), QString::number(window)});
  std::printf("%d tab(s) of a %d-triangle torus on %d usable cores (LP_NUM_THREADS=%s); window %s\n", o.tabs,
              2 * o.around * o.across, QThread::idealThreadCount(), qgetenv("LP_NUM_THREADS").constData(),
              geometry.size() > 2 ? qPrintable(geometry[2].trimmed()) : "?");
  std::printf("  loaded, quiet         VmRSS %7.1f MB\n", mb(statusKb(pid, "VmRSS:")));

  const QString hudFile = hudDir.filePath(QStringLiteral("fps"));
  // Drag from the middle-left of the window, 4 px a step, three steps right
  // for every one back; every orbit goes `extra` steps further, so that each
  // tab ends at a view of its own.
  const auto drag = [&](int extra) {
    QStringList d = {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window),
                     QStringLiteral("400"), QStringLiteral("360"), QStringLiteral("mousedown"), QStringLiteral("1")};
    for (int s = 0; s < o.steps + extra; ++s)
      d << QStringLiteral("sleep") << QStringLiteral("0.02") << QStringLiteral("mousemove_relative")
        << QStringLiteral("--") << QString::number(s % 200 < 150 ? 4 : -4) << QStringLiteral("0");
    return d << QStringLiteral("mouseup") << QStringLiteral("1");
  };

  std::vector<QImage> lastFrames(static_cast<std::size_t>(o.tabs));
  const QStringList nextTab = {QStringLiteral("key"), QStringLiteral("--window"), QString::number(window),
                               QStringLiteral("ctrl+Tab")};
  // The tab in front is the last; Ctrl+Tab goes on to the first.
  int tab = o.tabs - 1;
  for (int k = 0; k < o.tabs; ++k) {
    if (k > 0) {
      xdotool(nextTab);
      tab = (tab + 1) % o.tabs;
      waitQuiet(pid, std::chrono::milliseconds(1500), std::chrono::seconds(120));
    }
    const std::size_t before = hudValues(hudFile).size();
    RssSampler sampler(pid);
    xdotool(drag(10 * k));
    const long highest = sampler.stop();
    const std::vector<double> all = hudValues(hudFile);
    waitQuiet(pid, std::chrono::milliseconds(1500), std::chrono::seconds(60));
    std::printf("  orbit of tab %d        VmRSS highest %7.1f MB, quiet after %7.1f MB", tab + 1, mb(highest),
                mb(statusKb(pid, "VmRSS:")));
    if (o.hud && all.size() > before + 3) {
      std::vector<double> fps(all.begin() + static_cast<std::ptrdiff_t>(before) + 2, all.end());
      std::sort(fps.begin(), fps.end());
      std::printf(", %.1f frames/s (lowest %.1f, %zu samples)", fps[fps.size() / 2], fps.front(), fps.size());
    }
    std::printf("\n");
    lastFrames[static_cast<std::size_t>(tab)] = middleOf(window);
  }

  if (o.tabs > 1) {
    for (int k = 0; k < o.tabs; ++k) {
      tab = (tab + 1) % o.tabs;
      const long away = statusKb(pid, "VmRSS:");
      const std::optional<double> back = timeBack(window, lastFrames[static_cast<std::size_t>(tab)], nextTab);
      std::printf("  tab %d back            %7.0f ms to its last frame (VmRSS %.1f MB while away)\n", tab + 1,
                  back.value_or(-1), mb(away));
      waitQuiet(pid, std::chrono::milliseconds(1500), std::chrono::seconds(60));
    }
  }
  if (o.minimise) {
    const QImage expected = middleOf(window);
    xdotool({QStringLiteral("windowminimize"), QStringLiteral("--sync"), QString::number(window)});
    QThread::sleep(3);
    const long away = statusKb(pid, "VmRSS:");
    const std::optional<double> back =
        timeBack(window, expected, {QStringLiteral("windowactivate"), QString::number(window)});
    std::printf("  window back from minimised %5.0f ms to its last frame (VmRSS %.1f MB while minimised)\n",
                back.value_or(-1), mb(away));
    waitQuiet(pid, std::chrono::milliseconds(1500), std::chrono::seconds(60));
  }

  QThread::sleep(static_cast<unsigned long>(o.idleSeconds));
  std::printf("  after %d s idle        VmRSS %7.1f MB\n", o.idleSeconds, mb(statusKb(pid, "VmRSS:")));
  std::printf("  peak                  VmHWM %7.1f MB\n", mb(statusKb(pid, "VmHWM:")));

  ::kill(static_cast<pid_t>(pid), SIGTERM);
  if (!quenlo.waitForFinished(60'000)) {
    quenlo.kill();
    quenlo.waitForFinished(10'000);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QStringList args = QGuiApplication::arguments();
  Options o;
  bool ok = args.size() >= 2;
  for (int i = 2; ok && i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == QLatin1String("--tabs") && i + 1 < args.size()) {
      o.tabs = std::max(1, args[++i].toInt());
    } else if (a == QLatin1String("--grid") && i + 2 < args.size()) {
      o.around = std::max(3, args[++i].toInt());
      o.across = std::max(3, args[++i].toInt());
    } else if (a == QLatin1String("--steps") && i + 1 < args.size()) {
      o.steps = std::max(1, args[++i].toInt());
    } else if (a == QLatin1String("--idle") && i + 1 < args.size()) {
      o.idleSeconds = std::max(0, args[++i].toInt());
    } else if (a == QLatin1String("--hud")) {
      o.hud = true;
    } else if (a == QLatin1String("--minimise")) {
      o.minimise = true;
    } else {
      ok = false;
    }
  }
  if (!ok) {
    std::fputs("usage: orbit_tabs_app_tool QUENLO [--tabs N] [--grid AROUND ACROSS] [--steps S] [--hud] "
               "[--minimise] [--idle SECONDS]\n",
               stderr);
    return 2;
  }
  o.quenlo = args[1];
  return run(o);
}
