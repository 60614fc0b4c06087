// What the app tests share: the Qt application object of a test program
// and a temporary folder per test.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QWidget>
#include <QLocale>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "tests/leak_check_alone.h"

namespace quenlo::app::testing {

// Makes the test program's application object before the first test:
// QApplication when `widgets`, else QCoreApplication. The leak check runs
// once the program's other threads are gone (tests/leak_check_alone.h).
class QtApplicationEnvironment : public ::testing::Environment {
 public:
  explicit QtApplicationEnvironment(bool widgets) : widgets_(widgets) { test::checkLeaksAlone(); }

  void SetUp() override {
    static int argc = 1;
    static char name[] = "quenlo-app-test";
    static char* argv[] = {name, nullptr};
    if (widgets_) {
      app_ = std::make_unique<QApplication>(argc, argv);
    } else {
      app_ = std::make_unique<QCoreApplication>(argc, argv);
    }
  }
  void TearDown() override { app_.reset(); }

 private:
  bool widgets_;
  std::unique_ptr<QCoreApplication> app_;
};

// How long a test waits for a window to be shown or to take the focus:
// long, since a loaded machine can be slow at it; a window that never
// comes still fails the test.
inline constexpr int windowWaitMs = 60'000;

// Runs events until `done` holds, sleeping a little between polls (so a
// wait on another process leaves the processor to it); false once `ms`
// passed.
template <class Done>
bool waitFor(Done done, int ms = 60'000) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QTest::qWait(20);
  }
  return true;
}

// Sets the default locale for one scope.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) { QLocale::setDefault(QLocale(QString::fromLatin1(name))); }
  ~ScopedLocale() { QLocale::setDefault(saved_); }

 private:
  QLocale saved_;
};

// A fresh folder, removed with everything in it (also names that are not
// UTF-8, which QDir cannot remove).
class TemporaryFolder {
 public:
  TemporaryFolder() { EXPECT_TRUE(dir_.isValid()); }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(QFile::encodeName(dir_.path()).toStdString(), ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  QString path() const { return dir_.path(); }
  QString file(const QString& name) const { return dir_.filePath(name); }
  QStringList entries() const {
    return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                       QDir::Name);
  }

 private:
  QTemporaryDir dir_;
};

// `env` for one program a test starts, with XDG runtime and config folders
// of its own: `name`/runtime (private, as a runtime folder must be) and
// `name`/config inside `folder`.
inline QProcessEnvironment withFoldersOfItsOwn(QProcessEnvironment env, const TemporaryFolder& folder,
                                               const QString& name) {
  const QString runtime = folder.file(name + QStringLiteral("/runtime"));
  const QString config = folder.file(name + QStringLiteral("/config"));
  EXPECT_TRUE(QDir().mkpath(runtime) && QDir().mkpath(config)) << name.toStdString();
  EXPECT_TRUE(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
  return env;
}

// Saves a picture of what a test looked at into $QUENLO_SCREENSHOTS, when
// set, for a person to look at.
inline void saveShot(const QImage& image, const QString& name) {
  const QString folder = qEnvironmentVariable("QUENLO_SCREENSHOTS");
  if (!folder.isEmpty()) image.save(QDir(folder).filePath(name));
}
inline void saveShot(QWidget* widget, const QString& name) { saveShot(widget->grab().toImage(), name); }

// The arguments of `sh` that run `program` with `escaped` after printf has
// turned their octal escapes ("\377") into bytes: QProcess passes text, so
// this is how a name that is not UTF-8 reaches a program's argv as it is.
inline QStringList printfArguments(const QString& program, const QStringList& escaped) {
  return QStringList{QStringLiteral("-c"),
                     QStringLiteral("q=$1; shift; for a; do set -- \"$@\" \"$(printf \"$a\")\"; shift; done; "
                                    "exec \"$q\" \"$@\""),
                     QStringLiteral("sh"), program} +
         escaped;
}

}  // namespace quenlo::app::testing
