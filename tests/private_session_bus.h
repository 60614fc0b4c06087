// A session bus of a test's own: a dbus-daemon with its own configuration
// and folders.
//
// Tests that own a well-known name (a fake settings portal, a fake file
// manager) run it on such a bus: test programs that run at the same time
// then never take a name from each other, and no other program's calls
// reach the fakes.
//
// With `startsServices`, the bus starts the desktop's own services on
// demand (the standard service folders), among them the accessibility bus
// that screen readers listen on; they see no display, so nothing of them
// is left on the X server that other programs could find.
#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

namespace quenlo::test {

class PrivateSessionBus {
 public:
  explicit PrivateSessionBus(bool startsServices = false) {
    if (!folder_.isValid()) return;
    const QString configPath = folder_.filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly)) return;
    config.write(QStringLiteral(
                     "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                     "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                     "<policy context=\"default\"><allow send_destination=\"*\"/><allow own=\"*\"/>"
                     "<allow receive_sender=\"*\"/></policy>%2</busconfig>\n")
                     .arg(folder_.path(),
                          startsServices ? QStringLiteral("<standard_session_servicedirs/>") : QString())
                     .toUtf8());
    config.close();
    QDir(folder_.path()).mkpath(QStringLiteral("runtime"));
    QDir(folder_.path()).mkpath(QStringLiteral("config"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder_.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder_.filePath(QStringLiteral("config")));
    if (startsServices) {
      env.remove(QStringLiteral("DISPLAY"));
      env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    }
    daemon_.setProcessEnvironment(env);
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                   QStringLiteral("--config-file=") + configPath});
    if (!daemon_.waitForStarted(30'000)) return;
    QDeadlineTimer deadline(30'000);
    while (!daemon_.canReadLine() && !deadline.hasExpired() && daemon_.state() == QProcess::Running)
      daemon_.waitForReadyRead(100);
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }

  ~PrivateSessionBus() {
    for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
    daemon_.terminate();
    if (!daemon_.waitForFinished(30'000)) daemon_.kill();
    daemon_.waitForFinished(30'000);
  }

  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  bool isRunning() const { return !address_.isEmpty(); }
  QString address() const { return address_; }

  // A named connection to this bus, closed when the bus goes.
  QDBusConnection connect(const QString& name) {
    names_ << name;
    return QDBusConnection::connectToBus(address_, name);
  }

  // Makes this bus the process's session bus, for code that asks for
  // QDBusConnection::sessionBus(). The D-Bus library reads the address
  // once, at the first connection to the session bus: call this before.
  void becomeTheSessionBus() const { qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8()); }

 private:
  QTemporaryDir folder_;
  QProcess daemon_;
  QString address_;
  QStringList names_;
};

}  // namespace quenlo::test
