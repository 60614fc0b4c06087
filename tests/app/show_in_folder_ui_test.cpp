// Show in Folder of the viewer through the real desktop service, on a
// session bus of this program's own where a stand-in file manager owns
// org.freedesktop.FileManager1: a file whose name is not UTF-8
// (caf\xe9.stl, Latin-1) reaches the file manager with its bytes
// percent-encoded (caf%E9.stl), not as U+FFFD.
#include <QAction>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "app/app_delegate.h"
#include "app/base/app_settings.h"
#include "app/main_menu.h"
#include "app/viewer/document_controller.h"
#include "app/viewer/model_document.h"
#include "app/viewer/viewer_window.h"
#include "tests/app/app_test_support.h"
#include "tests/app/viewer_test_support.h"
#include "tests/private_session_bus.h"
#include "tests/render/widget_gl_application.h"

// The D-Bus library keeps blocks of its connections until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quenlo::app {
namespace {

using testing::runEventsUntil;
using testing::TemporaryFolder;

// The bus is this program's session bus before the application object
// connects to one (the environments are set up in this order).
class SessionBusEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    bus_ = std::make_unique<test::PrivateSessionBus>();
    ASSERT_TRUE(bus_->isRunning()) << "dbus-daemon did not start";
    bus_->becomeTheSessionBus();
  }
  void TearDown() override { bus_.reset(); }
  test::PrivateSessionBus& bus() { return *bus_; }

 private:
  std::unique_ptr<test::PrivateSessionBus> bus_;
};

auto* const busEnvironment =
    static_cast<SessionBusEnvironment*>(::testing::AddGlobalTestEnvironment(new SessionBusEnvironment));
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new render::testing::WidgetGlApplication("quenlo-show-in-folder-test"));

const char* const cubeStl = QUENLO_SOURCE_DIR "/samples/calibration_cube.stl";

// The file manager's ShowItems method, answering every call.
class StandInFileManager : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != QLatin1StringView("org.freedesktop.FileManager1") ||
        message.member() != QLatin1StringView("ShowItems"))
      return false;
    {
      std::lock_guard guard(lock_);
      calls_.push_back(message.arguments());
    }
    connection.send(message.createReply());
    return true;
  }

  std::vector<QVariantList> calls() const {
    std::lock_guard guard(lock_);
    return calls_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<QVariantList> calls_;
};

TEST(ShowInFolderTest, TheViewerHandsTheFileManagerTheNamesBytes) {
  StandInFileManager manager;
  QDBusConnection service = busEnvironment->bus().connect(QStringLiteral("file-manager"));
  ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager));
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

  TemporaryFolder folder;
  const QByteArray path = QFile::encodeName(QDir(folder.path()).canonicalPath()) + "/caf\xe9.stl";
  ASSERT_TRUE(QFile::copy(QString::fromUtf8(cubeStl), folder.file(QStringLiteral("plain.stl"))));
  ASSERT_EQ(std::rename(QFile::encodeName(folder.file(QStringLiteral("plain.stl"))).constData(), path.constData()), 0);

  testing::SettingsFixture fixture;
  AppDelegate delegate(fixture.settings(), fixture.settings().store());
  ModelDocument* document = delegate.documents().openFile(path);
  ASSERT_TRUE(document);
  ViewerWindow* window = delegate.documents().windowOf(document);
  ASSERT_TRUE(window);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, testing::windowWaitMs));
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, testing::windowWaitMs));
  ASSERT_TRUE(runEventsUntil([&] { return delegate.menu().action(Command::showInFolder)->isEnabled(); }));

  delegate.menu().action(Command::showInFolder)->trigger();
  ASSERT_TRUE(runEventsUntil([&] { return !manager.calls().empty(); }));
  const auto calls = manager.calls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].size(), 2);
  const QString folderUri =
      QStringLiteral("file://") + QString::fromLatin1(QFile::encodeName(QDir(folder.path()).canonicalPath()).toPercentEncoding("/"));
  EXPECT_EQ(calls[0][0].toStringList(), QStringList{folderUri + QStringLiteral("/caf%E9.stl")});
  EXPECT_EQ(calls[0][1].toString(), QString());

  window->close();
  ASSERT_TRUE(runEventsUntil([&] { return delegate.documents().windows().isEmpty(); }));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace quenlo::app
