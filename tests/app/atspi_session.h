// The real quenlo executable as a screen reader meets it: a display of its
// own (its own Xvfb with the openbox window manager, so activation and focus
// work as on a desktop), its own session bus with the accessibility bus and
// registry on it, the AT-SPI probe (tests/app/atspi_probe.h), and keys and
// clicks through the X server (xdotool, XTEST). Every program it starts has
// XDG runtime and config folders (and a TMPDIR) of its own.
#pragma once

#include <QDBusConnectionInterface>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/app/atspi_probe.h"
#include "tests/private_session_bus.h"

namespace quenlo::app::testing {

class AtspiSession {
 public:
  // Brings everything up but quenlo; fails the test when something does not
  // come. `extra` is added to the environment of every program started.
  void start(const QProcessEnvironment& extra = {}) {
    for (const char* tool : {"Xvfb", "openbox", "xdotool"})
      ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) << tool;
    ASSERT_TRUE(QFile::exists(QStringLiteral("/usr/libexec/at-spi-bus-launcher")));
    ASSERT_TRUE(bus_.isRunning());

    // -displayfd 1: the server picks a free display and writes its number.
    QProcess* x = run(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                 QStringLiteral("-screen"), QStringLiteral("0"),
                                                 QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                                 QStringLiteral("tcp"), QStringLiteral("-noreset")},
                      false);
    ASSERT_TRUE(waitFor([x] { return x->canReadLine() || x->state() == QProcess::NotRunning; }));
    const QString number = QString::fromUtf8(x->readLine()).trimmed();
    ASSERT_FALSE(number.isEmpty());
    display_ = QLatin1Char(':') + number;

    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert(QStringLiteral("DISPLAY"), display_);
    env_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_.address());
    env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env_.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    env_.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
    env_.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("0"));
    // As in the other process tests: the leak check of a sanitizer build
    // cannot name what the unloaded OpenGL driver keeps.
    env_.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    env_.insert(extra);

    run(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {QStringLiteral("--launch-immediately")});
    QDBusConnection session = bus_.connect(QStringLiteral("atspi-session"));
    ASSERT_TRUE(waitFor([&] {
      return session.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")).value();
    }));
    run(QStringLiteral("/usr/libexec/at-spi2-registryd"), {QStringLiteral("--use-gnome-session")});
    run(QStringLiteral("openbox"), {});
    ASSERT_TRUE(waitFor([this] { return hasWindowManager(); }));
    ASSERT_TRUE(probe_.start(env_, QStringLiteral("quenlo"))) << "the probe did not start";
  }

  ~AtspiSession() {
    probe_.stop();
    others_.clear();
    // Newest first: quenlo before the bus it talks to, the server last.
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

  const QString& display() const { return display_; }
  AtspiProbe& probe() { return probe_; }

  // Starts quenlo in `folder` with the files; the process (the session owns
  // it).
  QProcess* launch(const QString& folder, const QStringList& files) {
    QProcess* p = launchProgram(QStringLiteral(QUENLO_EXECUTABLE), folder, files);
    quenloEnvironment_ = p->processEnvironment();
    return p;
  }

  // Starts `program` (an executable of the build) in `folder` with the
  // arguments, with folders of its own; the process.
  QProcess* launchProgram(const QString& program, const QString& folder, const QStringList& arguments) {
    QProcess* p = run(program, arguments, true, folder);
    EXPECT_EQ(p->state(), QProcess::Running);
    return p;
  }

  // A probe of its own for another program of the session, named `app`
  // (the session owns it); the test fails when it does not come up.
  AtspiProbe& watch(const QString& app) {
    others_.push_back(std::make_unique<AtspiProbe>());
    EXPECT_TRUE(others_.back()->start(env_, app))
        << "the probe for " << app.toStdString() << " did not start";
    return *others_.back();
  }

  // Starts quenlo again, as the same user in the same desktop session as
  // the last launch (its XDG folders): it hands the files over to the
  // running one. The process.
  QProcess* launchAgain(const QString& folder, const QStringList& files) {
    return run(QStringLiteral(QUENLO_EXECUTABLE), files, true, folder, quenloEnvironment_);
  }

  // xdotool on this display; its output, trimmed.
  QString xdotool(const QStringList& arguments) const {
    QProcess process;
    process.setProcessEnvironment(ownFolders(env_, QStringLiteral("xdotool")));
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(60'000) || process.exitCode() != 0) return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  }
  void keys(const QString& combo) const { xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), combo}); }
  void type(const QString& text) const {
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
  }
  void click(const QRect& area) const {
    const QPoint c = area.center();
    xdotool({QStringLiteral("mousemove"), QString::number(c.x()), QString::number(c.y())});
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
  }

  // The whole screen.
  QImage screenshot() const {
    xcb_connection_t* c = xcb_connect(display_.toLatin1().constData(), nullptr);
    QImage image;
    if (!xcb_connection_has_error(c)) {
      const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
      xcb_get_image_reply_t* reply = xcb_get_image_reply(
          c,
          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, screen->width_in_pixels,
                        screen->height_in_pixels, ~0u),
          nullptr);
      if (reply && reply->depth == 24) {
        image = QImage(xcb_get_image_data(reply), screen->width_in_pixels, screen->height_in_pixels,
                       QImage::Format_RGB32)
                    .copy();
      }
      std::free(reply);
    }
    xcb_disconnect(c);
    return image;
  }

 private:
  // `program`, with folders of its own unless `environment` gives them.
  QProcess* run(const QString& program, const QStringList& arguments, bool forward = true,
                const QString& folder = {}, const QProcessEnvironment& environment = {}) {
    auto* p = new QProcess;
    const QProcessEnvironment base = env_.isEmpty() ? QProcessEnvironment::systemEnvironment() : env_;
    p->setProcessEnvironment(!environment.isEmpty() ? environment
                                                    : ownFolders(base, QFileInfo(program).fileName()));
    if (!folder.isEmpty()) p->setWorkingDirectory(folder);
    p->setProcessChannelMode(forward ? QProcess::ForwardedChannels : QProcess::ForwardedErrorChannel);
    p->start(program, arguments);
    EXPECT_TRUE(p->waitForStarted(60'000)) << program.toStdString();
    processes_ << p;
    return p;
  }

  // `env` with folders of its own for the next program, named after it.
  QProcessEnvironment ownFolders(const QProcessEnvironment& env, const QString& name) const {
    QProcessEnvironment own =
        withFoldersOfItsOwn(env, folders_, QStringLiteral("%1-%2").arg(++started_).arg(name));
    own.insert(QStringLiteral("TMPDIR"), own.value(QStringLiteral("XDG_RUNTIME_DIR")));
    return own;
  }

  bool hasWindowManager() const {
    xcb_connection_t* c = xcb_connect(display_.toLatin1().constData(), nullptr);
    bool found = false;
    if (!xcb_connection_has_error(c)) {
      static const char name[] = "_NET_SUPPORTING_WM_CHECK";
      xcb_intern_atom_reply_t* atom =
          xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
      const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
      if (atom) {
        xcb_get_property_reply_t* property = xcb_get_property_reply(
            c, xcb_get_property(c, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
        found = property && xcb_get_property_value_length(property) > 0;
        std::free(property);
      }
      std::free(atom);
    }
    xcb_disconnect(c);
    return found;
  }

  TemporaryFolder folders_;
  mutable int started_ = 0;
  test::PrivateSessionBus bus_;
  QString display_;
  QProcessEnvironment env_;
  // The environment of the last quenlo launched.
  QProcessEnvironment quenloEnvironment_;
  QList<QProcess*> processes_;
  AtspiProbe probe_;
  std::vector<std::unique_ptr<AtspiProbe>> others_;
};

}  // namespace quenlo::app::testing
