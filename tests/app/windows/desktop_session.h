// A desktop of a test's own: an Xvfb screen of a chosen size with the
// openbox window manager on it (so windows get title bars and borders, as
// on a user's desktop), the programs a test starts there, and what the X
// server says of their windows (frames and minimum sizes, in device
// pixels). Every program gets XDG runtime and config folders of its own
// (the same ones again when a test starts it again under the same name, so
// what it remembered survives).
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <optional>

#include "tests/app/app_test_support.h"

namespace quenlo::app::testing {

class DesktopSession {
 public:
  // Starts the screen and the window manager; check `isRunning` after.
  DesktopSession(QSize screen, const TemporaryFolder& folders) : screen_(screen), folders_(folders) {
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xwininfo", "xprop"})
      EXPECT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) << tool;
    QProcess* x = start(QStringLiteral("Xvfb"),
                        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                         QStringLiteral("0"),
                         QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                         QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")},
                        QProcessEnvironment::systemEnvironment(), false);
    if (!waitFor([x] { return x->canReadLine() || x->state() == QProcess::NotRunning; })) return;
    const QString number = QString::fromUtf8(x->readLine()).trimmed();
    if (number.isEmpty()) return;
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + number);
    env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The leak check of a sanitizer build cannot name what the unloaded
    // OpenGL driver keeps.
    env_.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    start(QStringLiteral("openbox"), {}, env_, true);
    running_ = waitFor([this] {
      return run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
          .contains(QStringLiteral("window id"));
    });
  }

  ~DesktopSession() {
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
      QProcess* p = *it;
      if (p->state() != QProcess::NotRunning) {
        p->terminate();
        if (!p->waitForFinished(30'000)) {
          p->kill();
          p->waitForFinished(30'000);
        }
      }
      delete p;
    }
  }

  bool isRunning() const { return running_; }
  QRect screen() const { return QRect(QPoint(0, 0), screen_); }

  // Starts `program` with `arguments`; `name` names its folders, `extra`
  // adds to its environment.
  QProcess* launch(const QString& program, const QStringList& arguments, const QString& name,
                   const QProcessEnvironment& extra = {}) {
    QProcessEnvironment env = withFoldersOfItsOwn(env_, folders_, name);
    env.insert(QStringLiteral("TMPDIR"), env.value(QStringLiteral("XDG_RUNTIME_DIR")));
    env.insert(extra);
    return start(program, arguments, env, true);
  }

  // Output of a tool run on this display, trimmed; empty when it failed.
  QString run(const QString& tool, const QStringList& arguments) const {
    QProcess process;
    process.setProcessEnvironment(env_);
    process.start(tool, arguments);
    if (!process.waitForFinished(60'000) || process.exitCode() != 0) return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  }

  void keys(const QString& combo) const {
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), combo});
  }

  // The shown window whose title matches `title` (a regular expression).
  QString windowId(const QString& title) const {
    const QStringList ids = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                             QStringLiteral("--name"), title})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return ids.isEmpty() ? QString() : ids.last();
  }

  // Waits for a shown window titled `title`; its id, or empty.
  QString waitForWindow(const QString& title) const {
    QString id;
    waitFor([&] { return !(id = windowId(title)).isEmpty(); });
    return id;
  }

  struct Frame {
    QRect frame;         // title bar and borders included
    QSize minimumFrame;  // the smallest frame the window allows
  };

  // The window's frame once the window manager has framed it.
  std::optional<Frame> frame(const QString& id) const {
    std::optional<Frame> found;
    waitFor([&] {
      found = readFrame(id);
      return found.has_value();
    });
    return found;
  }

  // Waits until the window titled `title` shows with its frame and the
  // frame has kept still for a moment (the window manager and the program
  // may both still move it).
  std::optional<Frame> settledFrame(const QString& title) const {
    const QString id = waitForWindow(title);
    if (id.isEmpty()) return std::nullopt;
    std::optional<Frame> last;
    int still = 0;
    waitFor([&] {
      const std::optional<Frame> now = readFrame(id);
      still = now && last && now->frame == last->frame ? still + 1 : 0;
      last = now;
      QThread::msleep(100);
      return still >= 5;
    });
    return last;
  }

  template <class Done>
  static bool waitFor(Done done, int ms = 120'000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
      if (deadline.hasExpired()) return false;
      // The started programs' output and ends arrive through the event loop.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(20);
    }
    return true;
  }

 private:
  std::optional<Frame> readFrame(const QString& id) const {
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    const QString extents = run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")});
    const QString hints = run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("WM_NORMAL_HINTS")});
    const auto number = [&info](const char* label) {
      const QRegularExpressionMatch m =
          QRegularExpression(QString::fromLatin1(label) + QStringLiteral(":\\s*(-?\\d+)")).match(info);
      return m.hasMatch() ? std::optional<int>(m.captured(1).toInt()) : std::nullopt;
    };
    const QRegularExpressionMatch e =
        QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)")).match(extents);
    const auto x = number("Absolute upper-left X"), y = number("Absolute upper-left Y");
    const auto w = number("Width"), h = number("Height");
    if (!e.hasMatch() || !x || !y || !w || !h) return std::nullopt;
    const int left = e.captured(1).toInt(), right = e.captured(2).toInt();
    const int top = e.captured(3).toInt(), bottom = e.captured(4).toInt();
    if (top == 0) return std::nullopt;  // not framed yet
    Frame frame;
    frame.frame = QRect(*x - left, *y - top, *w + left + right, *h + top + bottom);
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("minimum size: (\\d+) by (\\d+)")).match(hints);
    const QSize minimum = m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize(1, 1);
    frame.minimumFrame = minimum + QSize(left + right, top + bottom);
    return frame;
  }

  QProcess* start(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
                  bool forward) {
    auto* p = new QProcess;
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(forward ? QProcess::ForwardedChannels : QProcess::ForwardedErrorChannel);
    p->start(program, arguments);
    EXPECT_TRUE(p->waitForStarted(60'000)) << program.toStdString();
    processes_ << p;
    return p;
  }

  QSize screen_;
  const TemporaryFolder& folders_;
  QProcessEnvironment env_;
  QList<QProcess*> processes_;
  bool running_ = false;
};

}  // namespace quenlo::app::testing
