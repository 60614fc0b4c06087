// Hand-overs into this program, wired as the application wires them (the
// single-instance server feeds the delegate), with the real alert window:
// the paths of one request that cannot be opened share one alert whose
// texts are wholly visible, a later request joins it while it is open, a
// path with a NUL byte is refused, a name that is not UTF-8 opens by its
// bytes, and a hand-over is answered, and served first, while many files
// are still opening. The later launch is the real quenlo executable.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocalSocket>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <QWindow>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <optional>

#include "app/app_delegate.h"
#include "app/base/path_bytes.h"
#include "app/platform/single_instance.h"
#include "app/viewer/document_controller.h"
#include "app/viewer/model_document.h"
#include "app/viewer/viewer_window.h"
#include "label_text_checks.h"
#include "tests/app/app_test_support.h"
#include "tests/app/viewer_test_support.h"
#include "tests/render/widget_gl_application.h"

// The D-Bus library never frees the session-bus connection of Qt's platform
// integration; that block is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quenlo::app {
namespace {

using testing::runEventsUntil;
using testing::saveShot;
using testing::ScopedLocale;
using testing::TemporaryFolder;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new render::testing::WidgetGlApplication("quenlo-hand-over-test"));

const char* const cubeStl = QUENLO_SOURCE_DIR "/samples/calibration_cube.stl";

// The visible alert windows.
QList<QMessageBox*> alerts() {
  QList<QMessageBox*> boxes;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) boxes << box;
  return boxes;
}

// Every text of the alert is wholly visible inside it, and the alert inside
// the screen.
::testing::AssertionResult showsItsWholeText(QMessageBox& box) {
  const QRect inside(QPoint(0, 0), box.size());
  for (const QLabel* label : box.findChildren<QLabel*>()) {
    if (label->text().isEmpty() || !label->pixmap().isNull()) continue;
    if (::testing::AssertionResult shown = test::showsWholeText(*label, inside); !shown) return shown;
  }
  if (!box.screen()->availableGeometry().contains(box.frameGeometry()))
    return ::testing::AssertionFailure() << "the alert leaves the screen";
  return ::testing::AssertionSuccess();
}

class HandOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chmod(QFile::encodeName(runtime_.path()).constData(), 0700), 0);
    delegate_ = std::make_unique<AppDelegate>(fixture_.settings(), fixture_.settings().store());
    instance_.emplace(runtime_.file(QLatin1String(SingleInstance::socketName)));
    ASSERT_TRUE(instance_->listen());
    QObject::connect(&*instance_, &SingleInstance::received, delegate_.get(), &AppDelegate::handleInstanceRequest);
    // A file the bytes before a NUL would name.
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(cubeStl), models_.file(QStringLiteral("big.ply"))));
  }
  void TearDown() override {
    for (QMessageBox* box : alerts()) box->close();
    for (const QPointer<ViewerWindow>& w : delegate_->documents().windows())
      if (w) w->close();
    runEventsUntil([&] { return delegate_->documents().windows().isEmpty() && alerts().isEmpty(); });
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    instance_.reset();
    delegate_.reset();
  }

  QByteArray modelPath(const QByteArray& name) const { return QFile::encodeName(models_.path()) + '/' + name; }

  // The real quenlo, started in the models folder with `arguments` (octal
  // escapes made bytes, printfArguments): it hands its files over to this
  // program. Its exit code.
  int launch(const QStringList& arguments) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_.path());
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(models_.path());
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral("sh"), testing::printfArguments(QStringLiteral(QUENLO_EXECUTABLE), arguments));
    EXPECT_TRUE(runEventsUntil([&] { return p.state() == QProcess::NotRunning; }));
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }

  // A hand-over of raw bytes, as a launch sends it (from another thread: the
  // server answers on this one).
  SingleInstance::HandOver handOver(const QList<QByteArray>& paths) {
    auto result = std::async(std::launch::async, [this, paths] {
      return SingleInstance::handOver(instance_->path(), paths, std::chrono::minutes(1));
    });
    EXPECT_TRUE(runEventsUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return result.get();
  }

  // A hand-over as a launch sends it, from another thread; this thread
  // waits (running no events) until the whole message lies in the socket,
  // so the instance reads it at its next turn of the event loop. Whether
  // the instance confirmed it.
  bool handOverOnceWritten(const QList<QByteArray>& paths) {
    std::promise<void> written;
    auto answered = std::async(std::launch::async, [this, paths, &written] {
      QLocalSocket socket;
      socket.connectToServer(instance_->path());
      const bool connected = socket.waitForConnected(60'000);
      if (connected) {
        socket.write(SingleInstance::encode(paths));
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(60'000)) {
        }
      }
      written.set_value();
      if (!connected) return false;
      while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(60'000)) return false;
      char answer = 0;
      return socket.read(&answer, 1) == 1 && answer == 1;
    });
    written.get_future().wait();
    EXPECT_TRUE(runEventsUntil([&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return answered.get();
  }

  // The one alert once it shows its whole text.
  QMessageBox* shownAlert() {
    QMessageBox* box = nullptr;
    EXPECT_TRUE(runEventsUntil([&] {
      const QList<QMessageBox*> boxes = alerts();
      box = boxes.size() == 1 ? boxes.first() : nullptr;
      return box && box->windowHandle() && box->windowHandle()->isExposed() && showsItsWholeText(*box);
    })) << alerts().size() << " alerts";
    if (box) {
      EXPECT_TRUE(showsItsWholeText(*box));
    }
    return box;
  }

  TemporaryFolder runtime_, config_, models_;
  testing::SettingsFixture fixture_;
  std::unique_ptr<AppDelegate> delegate_;
  std::optional<SingleInstance> instance_;
};

TEST_F(HandOverTest, AThousandMissingPathsShareOneAlertThatLaterRequestsJoin) {
  ScopedLocale english("en_US");
  QStringList missing;
  for (int i = 0; i < 1000; ++i) missing << QStringLiteral("missing-folder/model-%1.stl").arg(i);
  ASSERT_EQ(launch(missing), 0);
  QMessageBox* box = shownAlert();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text(), QStringLiteral("1,000 files couldn't be opened."));
  QStringList lines = box->informativeText().split(u'\n');
  ASSERT_EQ(lines.size(), 6);
  EXPECT_EQ(lines[0], QStringLiteral("\u201C\u2068model-0.stl\u2069\u201D: No such file or directory"));
  EXPECT_EQ(lines[4], QStringLiteral("\u201C\u2068model-4.stl\u2069\u201D: No such file or directory"));
  EXPECT_EQ(lines[5], QStringLiteral("And 995 more."));
  saveShot(box, QStringLiteral("hand-over-1000-missing.png"));

  // While it is open, another request joins it: still one alert.
  EXPECT_EQ(handOver({modelPath(QByteArrayLiteral("big.ply\0/x")), modelPath("gone.stl")}),
            SingleInstance::HandOver::taken);
  EXPECT_EQ(shownAlert(), box);
  EXPECT_EQ(box->text(), QStringLiteral("1,002 files couldn't be opened."));
  EXPECT_TRUE(box->informativeText().endsWith(QStringLiteral("\nAnd 997 more.")));
  EXPECT_TRUE(delegate_->documents().documents().empty()) << "big.ply is not opened";

  // Once it is closed, the next request has an alert of its own.
  QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  ASSERT_TRUE(runEventsUntil([] { return alerts().isEmpty(); }));
  EXPECT_EQ(handOver({modelPath(QByteArrayLiteral("big.ply\0/x"))}), SingleInstance::HandOver::taken);
  box = shownAlert();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text(), QStringLiteral("The file \u201C\u2068big.ply\\0/x\u2069\u201D couldn't be opened."));
  EXPECT_EQ(box->informativeText(), QStringLiteral("It is not a file path: it holds a NUL byte."));
  saveShot(box, QStringLiteral("hand-over-nul-path.png"));
  EXPECT_TRUE(delegate_->documents().documents().empty());
}

// The files of the command line (argv cannot carry a NUL byte, so the
// delegate is given the bytes here): what opens opens, the rest share one
// alert, the NUL path among them with its reason.
TEST_F(HandOverTest, CommandLinePathsThatFailShareOneAlert) {
  ScopedLocale english("en_US");
  ASSERT_TRUE(QFile::copy(QString::fromUtf8(cubeStl), models_.file(QStringLiteral("cube.stl"))));
  delegate_->launch({modelPath(QByteArrayLiteral("big.ply\0/x")), modelPath("cube.stl"), modelPath("gone.stl")});
  QMessageBox* box = shownAlert();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text(), QStringLiteral("2 files couldn't be opened."));
  EXPECT_EQ(box->informativeText(), QStringLiteral("\u201C\u2068big.ply\\0/x\u2069\u201D: It is not a file path: it holds a NUL "
                                                   "byte.\n\u201C\u2068gone.stl\u2069\u201D: No such file or directory"));
  ASSERT_EQ(delegate_->documents().documents().size(), 1u);
  EXPECT_EQ(delegate_->documents().documents().front()->filePath(),
            QFile::encodeName(QFileInfo(models_.file(QStringLiteral("cube.stl"))).canonicalFilePath()));
  saveShot(box, QStringLiteral("command-line-two-failures.png"));
}

// A name that is not UTF-8, from a real launch: opened by its bytes, shown
// readably, and kept in the recent files as the same bytes.
TEST_F(HandOverTest, ANameThatIsNotUtf8OpensByItsBytes) {
  const QByteArray odd = modelPath("odd\xff.stl");
  ASSERT_TRUE(QFile::copy(QString::fromUtf8(cubeStl), QFile::decodeName(modelPath("plain.stl"))));
  ASSERT_EQ(std::rename(modelPath("plain.stl").constData(), odd.constData()), 0);
  ASSERT_EQ(launch({QStringLiteral("odd\\377.stl")}), 0);
  EXPECT_TRUE(alerts().isEmpty());
  ASSERT_EQ(delegate_->documents().documents().size(), 1u);
  ModelDocument* document = delegate_->documents().documents().front();
  const QByteArray canonical = QFile::encodeName(QDir(models_.path()).canonicalPath()) + "/odd\xff.stl";
  EXPECT_EQ(document->filePath(), canonical);
  ASSERT_TRUE(runEventsUntil([&] { return document->model().isReady(); }));
  ViewerWindow* window = delegate_->documents().windowOf(document);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("odd\uFFFD.stl"));
  EXPECT_EQ(window->tabs()->tabText(0), QStringLiteral("odd\uFFFD.stl"));
  EXPECT_EQ(window->tabs()->tabToolTip(0), pathText(canonical));
  EXPECT_EQ(delegate_->documents().recentDocuments(), QList<QByteArray>{canonical});
  EXPECT_EQ(fixture_.settings().store().value(QLatin1String(DocumentController::recentDocumentsKey)).toStringList(),
            QStringList{QStringLiteral("file://") + QString::fromLatin1(canonical.toPercentEncoding("/"))});

  // Opened again by its recent entry, it is the same document.
  EXPECT_EQ(delegate_->documents().openFile(delegate_->documents().recentDocuments().front()), document);
}

// A request of many files opens in steps: meanwhile a hand-over is answered
// at once and its request goes before what is left of the many. The first
// of the many is in front at once; the last comes to the front at the end,
// unless the hand-over brought another tab to the front meanwhile.
TEST_F(HandOverTest, AHandOverIsAnsweredWhileManyFilesAreOpening) {
  ScopedLocale english("en_US");
  ASSERT_TRUE(QFile::copy(QString::fromUtf8(cubeStl), models_.file(QStringLiteral("single.stl"))));
  struct Case {
    const char* what;
    QList<QByteArray> paths;
    bool bringsATab;     // the handed file's tab comes to the front
    bool showsAnAlert;   // the handed path cannot be opened
  };
  const Case cases[] = {
      {"a file", {modelPath("single.stl")}, true, false},
      {"a request for a window", {}, false, false},
      {"a missing file", {modelPath("gone.stl")}, false, true},
  };
  constexpr int many = 200;
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QList<QByteArray> flood;
    for (int i = 0; i < many; ++i) {
      const QString name = QStringLiteral("many-%1-%2.stl").arg(round).arg(i, 3, 10, QLatin1Char('0'));
      ASSERT_TRUE(QFile::copy(QString::fromUtf8(cubeStl), models_.file(name)));
      flood << QFile::encodeName(models_.file(name));
    }
    ++round;
    DocumentController& documents = delegate_->documents();
    const size_t before = documents.documents().size();
    // What the instance had opened when the hand-over reached it.
    std::optional<size_t> openWhenReceived;
    QMetaObject::Connection watch =
        QObject::connect(&*instance_, &SingleInstance::received, [&] { openWhenReceived = documents.documents().size(); });
    delegate_->handleInstanceRequest(flood);
    ASSERT_TRUE(documents.isOpening());
    ModelDocument* first = documents.documentFor(QFile::encodeName(QFileInfo(QString::fromUtf8(flood.first())).canonicalFilePath()));
    ASSERT_TRUE(first);
    EXPECT_EQ(documents.windowOf(first)->currentDocument(), first);

    EXPECT_TRUE(handOverOnceWritten(c.paths));
    QObject::disconnect(watch);
    ASSERT_TRUE(openWhenReceived);
    EXPECT_LT(*openWhenReceived, before + many) << "the hand-over waited for the many files";
    ViewerWindow* window = documents.windowOf(first);
    ASSERT_TRUE(window);
    if (c.bringsATab) {
      ModelDocument* single = documents.documentFor(
          QFile::encodeName(QFileInfo(models_.file(QStringLiteral("single.stl"))).canonicalFilePath()));
      ASSERT_TRUE(single);
      EXPECT_EQ(window->currentDocument(), single);
      EXPECT_TRUE(documents.isOpening()) << "the file waited for the many";
    }
    if (c.showsAnAlert) {
      QMessageBox* box = shownAlert();
      ASSERT_TRUE(box);
      EXPECT_EQ(box->text(), QStringLiteral("The file \u201C\u2068gone.stl\u2069\u201D couldn't be opened."));
      box->close();
    }
    EXPECT_TRUE(window->isVisible());

    ASSERT_TRUE(runEventsUntil([&] { return !documents.isOpening(); }));
    EXPECT_EQ(documents.documents().size(), before + many + (c.bringsATab && before == 0 ? 1 : 0));
    for (const QByteArray& path : flood)
      EXPECT_TRUE(documents.documentFor(QFile::encodeName(QFileInfo(QString::fromUtf8(path)).canonicalFilePath())))
          << path.constData();
    ModelDocument* last = documents.documentFor(QFile::encodeName(QFileInfo(QString::fromUtf8(flood.last())).canonicalFilePath()));
    if (c.bringsATab) {
      EXPECT_NE(window->currentDocument(), last) << "the handed file was chosen meanwhile and stays in front";
    } else {
      EXPECT_EQ(window->currentDocument(), last);
    }
    EXPECT_EQ(window->tabs()->count(), static_cast<int>(documents.documents().size()));
  }
  EXPECT_TRUE(alerts().isEmpty());
}

}  // namespace
}  // namespace quenlo::app
