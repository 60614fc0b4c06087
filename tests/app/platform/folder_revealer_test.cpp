#include "app/platform/folder_revealer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QDeadlineTimer>
#include <QTimer>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/private_session_bus.h"

// The D-Bus library keeps blocks of its connections until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quenlo::app {
namespace {

using testing::TemporaryFolder;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment(false));

// The file manager's ShowItems method, answering or silent.
class FakeFileManager : public QDBusVirtualObject {
 public:
  explicit FakeFileManager(bool answers) : answers_(answers) {}

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != QLatin1StringView("org.freedesktop.FileManager1") ||
        message.member() != QLatin1StringView("ShowItems"))
      return false;
    {
      std::lock_guard guard(lock_);
      calls_.push_back(message.arguments());
    }
    if (answers_) connection.send(message.createReply());
    return true;
  }

  std::vector<QVariantList> calls() const {
    std::lock_guard guard(lock_);
    return calls_;
  }

 private:
  bool answers_;
  mutable std::mutex lock_;
  std::vector<QVariantList> calls_;
};

struct Outcome {
  std::vector<QUrl> openedFolders;
  std::optional<bool> byFileManager;
  int timerTicks = 0;
  bool returnedBeforeOutcome = false;
};

// Reveals `path` and runs the event loop until the revealer reports,
// counting the ticks of a 10 ms timer meanwhile. The revealer waits up to
// `timeout` for the file manager: long unless a test wants it to run out,
// so that a slow machine never turns an answer into none.
Outcome reveal(QDBusConnection bus, const QByteArray& path,
               std::chrono::milliseconds timeout = std::chrono::minutes(1)) {
  Outcome outcome;
  FolderRevealer revealer(
      bus, [&](const QUrl& folder) { outcome.openedFolders.push_back(folder); }, timeout);
  QObject::connect(&revealer, &FolderRevealer::revealed,
                   [&](const QByteArray&, bool byFileManager) { outcome.byFileManager = byFileManager; });
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++outcome.timerTicks; });
  ticker.start(10);
  revealer.reveal(path);
  outcome.returnedBeforeOutcome = !outcome.byFileManager && outcome.openedFolders.empty();
  QDeadlineTimer deadline(60'000);
  while (!outcome.byFileManager && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return outcome;
}

class FolderRevealerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bus_.isRunning()) << "dbus-daemon did not start"; }

  QByteArray modelPath() const { return QFile::encodeName(files_.file(QStringLiteral("a b#\u00e9.stl"))); }
  QString expectedUri() const {
    return "file://" + QString::fromLatin1(QUrl::toPercentEncoding(files_.path(), "/")) + "/a%20b%23%C3%A9.stl";
  }

  test::PrivateSessionBus bus_;
  TemporaryFolder files_;
};

TEST_F(FolderRevealerTest, FileManagerReceivesTheFullyEncodedUri) {
  FakeFileManager manager(true);
  QDBusConnection service = bus_.connect("file-manager");
  ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/FileManager1", &manager));
  ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));

  const Outcome outcome = reveal(bus_.connect("client"), modelPath());
  EXPECT_TRUE(outcome.returnedBeforeOutcome);
  EXPECT_EQ(outcome.byFileManager, true);
  EXPECT_TRUE(outcome.openedFolders.empty());
  const auto calls = manager.calls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].size(), 2);
  EXPECT_EQ(calls[0][0].toStringList(), QStringList{expectedUri()});
  EXPECT_EQ(calls[0][1].toString(), QString());
  EXPECT_EQ(FolderRevealer::fileUri(modelPath()), expectedUri());
}

TEST_F(FolderRevealerTest, WithoutAFileManagerTheFolderOpens) {
  const Outcome outcome = reveal(bus_.connect("client"), modelPath());
  EXPECT_TRUE(outcome.returnedBeforeOutcome);
  EXPECT_EQ(outcome.byFileManager, false);
  EXPECT_EQ(outcome.openedFolders, std::vector<QUrl>{QUrl::fromLocalFile(files_.path())});
}

TEST_F(FolderRevealerTest, SilentFileManagerTimesOutAndTheFolderOpens) {
  FakeFileManager manager(false);
  QDBusConnection service = bus_.connect("file-manager");
  ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/FileManager1", &manager));
  ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));

  const Outcome outcome = reveal(bus_.connect("client"), modelPath(), kRevealTimeout);
  EXPECT_TRUE(outcome.returnedBeforeOutcome);
  EXPECT_EQ(outcome.byFileManager, false);
  EXPECT_EQ(outcome.openedFolders, std::vector<QUrl>{QUrl::fromLocalFile(files_.path())});
  EXPECT_EQ(manager.calls().size(), 1u);
  // The GUI thread kept running its timers while the call was pending (the
  // 10 ms timer is due long before the limit, however slow the machine).
  EXPECT_GT(outcome.timerTicks, 0);
}

TEST(FolderRevealer, DisconnectedBusOpensTheFolder) {
  TemporaryFolder files;
  const Outcome outcome = reveal(QDBusConnection("not connected"), QFile::encodeName(files.file("part.stl")));
  EXPECT_EQ(outcome.byFileManager, false);
  EXPECT_EQ(outcome.openedFolders, std::vector<QUrl>{QUrl::fromLocalFile(files.path())});
}

// A name that is not UTF-8 keeps its bytes: the file manager is asked for
// them percent-encoded, and without a file manager the folder that opens
// is the one named by the same bytes, not text with U+FFFD in it.
TEST_F(FolderRevealerTest, ANameThatIsNotUtf8KeepsItsBytes) {
  const QByteArray folder = QFile::encodeName(files_.path()) + "/d\xe9j\xe0";
  ASSERT_EQ(mkdir(folder.constData(), 0700), 0);
  const QByteArray path = folder + "/caf\xe9.stl";
  const QString encodedFolder = "file://" + QString::fromLatin1(QUrl::toPercentEncoding(files_.path(), "/")) + "/d%E9j%E0";

  FakeFileManager manager(true);
  QDBusConnection service = bus_.connect("file-manager");
  ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/FileManager1", &manager));
  ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));
  const Outcome shown = reveal(bus_.connect("client"), path);
  EXPECT_EQ(shown.byFileManager, true);
  const auto calls = manager.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0][0].toStringList(), QStringList{encodedFolder + "/caf%E9.stl"});

  const Outcome opened = reveal(QDBusConnection("not connected"), path);
  ASSERT_EQ(opened.openedFolders.size(), 1u);
  const QUrl url = opened.openedFolders.front();
  EXPECT_EQ(QString::fromLatin1(url.toEncoded()), encodedFolder);
  EXPECT_EQ(FolderRevealer::folderPath(url), folder);
}

}  // namespace
}  // namespace quenlo::app
