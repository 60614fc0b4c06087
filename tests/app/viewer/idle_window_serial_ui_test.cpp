// An idle viewer sleeps: once nothing loads and nobody acts, the GUI thread
// gets no timer event, whatever its 3D views were doing when they went out
// of sight (a hand-over putting the tab of a model just opened behind, a
// minimised window, a tab switched away in the middle of a camera move,
// failure panels taking the place of moving views, a closed window). A view
// that comes back finishes its move: from where it was when its time is not
// up, at its goal at once when it is.
#include <QApplication>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QTabWidget>
#include <QTest>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_delegate.h"
#include "app/main_menu.h"
#include "app/platform/single_instance.h"
#include "app/viewer/document_controller.h"
#include "app/viewer/model_document.h"
#include "app/viewer/viewer_view.h"
#include "app/viewer/viewer_window.h"
#include "mesh/load/mesh_loader.h"
#include "render/viewport/model_viewport.h"
#include "tests/app/app_test_support.h"
#include "tests/app/viewer_test_support.h"
#include "tests/render/widget_gl_application.h"
#include "tests/timer_events.h"

// The D-Bus library never frees the session-bus connection of Qt's platform
// integration; that block is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quenlo::app {
namespace {

using testing::Gate;
using testing::runEventsUntil;
using testing::saveShot;
using testing::TemporaryFolder;
using test::TimerEvents;
using test::timerEventsWhileIdle;
using test::untilQuiet;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new render::testing::WidgetGlApplication("quenlo-idle-window-test"));

const char* const cubeStl = QUENLO_SOURCE_DIR "/samples/calibration_cube.stl";

// How long the process is left alone while its timer events are counted.
constexpr int idleMs = 3000;

// A binary STL of a flat grid of 2 × columns × rows triangles.
QByteArray gridStl(int columns, int rows) {
  QByteArray bytes(80, ' ');
  const quint32 count = 2u * columns * rows;
  bytes.append(reinterpret_cast<const char*>(&count), 4);
  bytes.reserve(84 + 50 * qsizetype(count));
  auto put = [&bytes](std::initializer_list<float> corners) {
    const float normal[3] = {0, 0, 1};
    bytes.append(reinterpret_cast<const char*>(normal), 12);
    for (float v : corners) bytes.append(reinterpret_cast<const char*>(&v), 4);
    bytes.append(2, '\0');
  };
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < columns; ++i) {
      const float x0 = 0.1f * i, x1 = 0.1f * (i + 1), y0 = 0.1f * j, y1 = 0.1f * (j + 1);
      put({x0, y0, 0, x1, y0, 0, x1, y1, 0});
      put({x0, y0, 0, x1, y1, 0, x0, y1, 0});
    }
  return bytes;
}

class IdleWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chmod(QFile::encodeName(runtime_.path()).constData(), 0700), 0);
    // Files whose name begins with "held-" wait for the gate before the
    // loader reads them.
    ViewerServices services;
    services.loader = [gate = gate_](const std::filesystem::path& file, const mesh::LoadOptions& options,
                                     const std::function<void(double)>& progress,
                                     const std::function<bool()>& isCancelled) {
      if (file.filename().string().starts_with("held-")) gate->wait();
      return mesh::MeshLoader::load(mesh::MeshSource::file(file), options, progress, isCancelled);
    };
    delegate_ = std::make_unique<AppDelegate>(fixture_.settings(), fixture_.settings().store(), std::move(services));
    instance_.emplace(runtime_.file(QLatin1String(SingleInstance::socketName)));
    ASSERT_TRUE(instance_->listen());
    QObject::connect(&*instance_, &SingleInstance::received, delegate_.get(), &AppDelegate::handleInstanceRequest);
  }
  void TearDown() override {
    gate_->open();
    for (const QPointer<ViewerWindow>& w : documents().windows())
      if (w) w->close();
    runEventsUntil([&] { return documents().windows().isEmpty(); });
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    instance_.reset();
    delegate_.reset();
  }

 public:
  DocumentController& documents() { return delegate_->documents(); }
  ViewerWindow* window() {
    const auto& windows = documents().windows();
    return windows.isEmpty() ? nullptr : windows.first().data();
  }

  QString file(const QString& name, const QByteArray& bytes) {
    const QString path = models_.file(name);
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size()) << name.toStdString();
    return path;
  }
  QString cube(const QString& name) {
    QFile in(QString::fromUtf8(cubeStl));
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    return file(name, in.readAll());
  }

  // Opens the file in front and waits until its tab's 3D view has drawn.
  ModelDocument* open(const QString& path) {
    ModelDocument* document = documents().openFile(path);
    EXPECT_TRUE(document);
    if (!document) return nullptr;
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window(), testing::windowWaitMs));
    window()->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window(), testing::windowWaitMs));
    EXPECT_TRUE(drawsAFrame(document));
    return document;
  }
  void select(ModelDocument* document) { window()->selectDocument(document); }
  render::ViewportGlView* viewOf(ModelDocument* document) {
    ViewerWindow* w = documents().windowOf(document);
    ViewerView* view = w ? w->viewOf(document) : nullptr;
    return view && view->viewport() ? view->viewport()->view() : nullptr;
  }
  // The document's tab is in front and its view draws a frame.
  ::testing::AssertionResult drawsAFrame(ModelDocument* document) {
    select(document);
    if (!runEventsUntil([&] { return viewOf(document) != nullptr; }))
      return ::testing::AssertionFailure() << "no 3D view";
    render::ViewportGlView* view = viewOf(document);
    const int frames = view->framesEncoded();
    view->update();
    if (!runEventsUntil([&] { return view->framesEncoded() > frames; }))
      return ::testing::AssertionFailure() << "no frame";
    return ::testing::AssertionSuccess();
  }
  // The real quenlo hands `path` over to this program.
  int handOver(const QString& path) {
    QProcess launch;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_.path());
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    launch.setProcessEnvironment(env);
    launch.setProcessChannelMode(QProcess::ForwardedChannels);
    launch.start(QStringLiteral(QUENLO_EXECUTABLE), {path});
    EXPECT_TRUE(runEventsUntil([&] { return launch.state() == QProcess::NotRunning; }));
    return launch.exitStatus() == QProcess::NormalExit ? launch.exitCode() : -1;
  }
  bool nothingLoads() {
    for (ModelDocument* document : documents().documents())
      if (document->model().content().kind == ViewerContent::Kind::loading) return false;
    return !documents().isOpening();
  }

  // The document's camera moves as Reset View moves it, on a clock the test
  // sets; the move has drawn its first frame at 100 s and another part of
  // the way at 100.1 s. Its view keeps the clock.
  ::testing::AssertionResult moveHalfway(ModelDocument* document) {
    render::ViewportGlView* view = viewOf(document);
    render::ViewportController* controller = document->model().controller().get();
    now_ = 100;
    view->setClock([this] { return now_; });
    controller->rotateBy(60, 10);
    controller->resetView(true);
    if (!view->isAnimating()) return ::testing::AssertionFailure() << "no move";
    if (!runEventsUntil([&] { return controller->animation() && controller->animation()->start; }))
      return ::testing::AssertionFailure() << "the move drew no frame";
    const float yaw = controller->yawDegrees();
    now_ = 100.1;
    if (!runEventsUntil([&] { return controller->yawDegrees() != yaw; }))
      return ::testing::AssertionFailure() << "the move stood still";
    if (controller->yawDegrees() == 35 || !view->isAnimating())
      return ::testing::AssertionFailure() << "the move ended early";
    return ::testing::AssertionSuccess();
  }

  TemporaryFolder runtime_, config_, models_;
  testing::SettingsFixture fixture_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::unique_ptr<AppDelegate> delegate_;
  std::optional<SingleInstance> instance_;
  double now_ = 100;
};

// What brings a hidden view back, and when on the test's clock.
struct Return {
  std::function<void(IdleWindowTest&)> show;
  // 100.2 is within the move's 0.42 s, 101 after it; none: the view had no
  // move of the test's and runs on the steady clock.
  std::optional<double> at;
};

struct Scenario {
  const char* name;
  // Leaves the process with nothing loading; answers the document whose
  // view went out of sight, if it can come back.
  std::function<ModelDocument*(IdleWindowTest&)> run;
  std::optional<Return> back;
};

void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }

const Scenario scenarios[] = {
    {"a hand-over puts the tab of a new model behind while its view moves",
     [](IdleWindowTest& t) -> ModelDocument* {
       ModelDocument* big = t.open(t.file(QStringLiteral("grid.stl"), gridStl(500, 200)));
       render::ViewportGlView* view = t.viewOf(big);
       EXPECT_TRUE(runEventsUntil([&] { return big->model().isReady() && view->isSceneShown() && !view->isAnimating(); }));
       EXPECT_EQ(t.handOver(t.cube(QStringLiteral("cube.stl"))), 0);
       EXPECT_NE(t.window()->currentDocument(), big) << "the handed file came to the front";
       // The tab bar that the second tab brings made the view frame the
       // model again for its new height, with a move.
       EXPECT_TRUE(view->isAnimating()) << "the tab went behind in the middle of a move";
       return big;
     },
     Return{[](IdleWindowTest& t) { t.select(t.documents().documents().front()); }, std::nullopt}},
    {"a window minimised in the middle of a move",
     [](IdleWindowTest& t) {
       ModelDocument* document = t.open(t.cube(QStringLiteral("cube.stl")));
       EXPECT_TRUE(t.moveHalfway(document));
       t.delegate_->menu().action(Command::minimize)->trigger();
       EXPECT_TRUE(t.window()->isMinimized());
       return document;
     },
     Return{[](IdleWindowTest& t) { t.window()->showNormal(); }, 100.2}},
    {"a tab switched away in the middle of a move",
     [](IdleWindowTest& t) {
       ModelDocument* first = t.open(t.cube(QStringLiteral("first.stl")));
       ModelDocument* second = t.open(t.cube(QStringLiteral("second.stl")));
       EXPECT_TRUE(t.drawsAFrame(first));
       EXPECT_TRUE(t.moveHalfway(first));
       t.select(second);
       return first;
     },
     Return{[](IdleWindowTest& t) { t.select(t.documents().documents().front()); }, 101}},
    {"a failure panel takes the place of a moving view",
     [](IdleWindowTest& t) -> ModelDocument* {
       ModelDocument* document = t.open(t.file(QStringLiteral("held-noise.stl"), QByteArray(1000, '\x7f')));
       EXPECT_TRUE(t.moveHalfway(document));
       t.gate_->open();
       EXPECT_TRUE(runEventsUntil([&] { return document->model().content().kind == ViewerContent::Kind::failed; }));
       return nullptr;
     },
     std::nullopt},
    {"four failure tabs, each left in the middle of a move",
     [](IdleWindowTest& t) -> ModelDocument* {
       std::vector<ModelDocument*> failing;
       for (int i = 0; i < 4; ++i) {
         failing.push_back(t.open(t.file(QStringLiteral("held-noise-%1.stl").arg(i), QByteArray(1000, '\x7f'))));
         EXPECT_TRUE(t.moveHalfway(failing.back()));
       }
       t.gate_->open();
       EXPECT_TRUE(runEventsUntil([&] {
         for (ModelDocument* d : failing)
           if (d->model().content().kind != ViewerContent::Kind::failed) return false;
         return true;
       }));
       return nullptr;
     },
     std::nullopt},
    {"a window closed in the middle of a move",
     [](IdleWindowTest& t) -> ModelDocument* {
       EXPECT_TRUE(t.moveHalfway(t.open(t.cube(QStringLiteral("cube.stl")))));
       t.window()->close();
       EXPECT_TRUE(runEventsUntil([&] { return t.documents().windows().isEmpty(); }));
       return nullptr;
     },
     std::nullopt},
};

class IdleScenarioTest : public IdleWindowTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(IdleScenarioTest, NoTimerEventsOnceIdleAndTheViewFinishesItsMoveWhenBack) {
  const Scenario& s = GetParam();
  ModelDocument* hidden = s.run(*this);
  ASSERT_FALSE(::testing::Test::HasFailure());
  ASSERT_TRUE(runEventsUntil([&] { return nothingLoads(); }));
  ASSERT_EQ(untilQuiet(), TimerEvents{});
  if (ViewerWindow* w = window()) saveShot(w->grab().toImage(), QStringLiteral("idle-%1.png").arg(s.name).replace(' ', '-'));

  EXPECT_EQ(timerEventsWhileIdle(idleMs), TimerEvents{});

  if (!s.back || !hidden) return;
  render::ViewportGlView* view = viewOf(hidden);
  ASSERT_TRUE(view);
  render::ViewportController* controller = hidden->model().controller().get();
  const float yaw = controller->yawDegrees();
  const int frames = view->framesEncoded();
  if (s.back->at) now_ = *s.back->at;
  s.back->show(*this);
  ASSERT_TRUE(runEventsUntil([&] { return view->framesEncoded() > frames; }));
  if (s.back->at && *s.back->at < 100.42) {
    // The move goes on from where it stopped.
    ASSERT_TRUE(runEventsUntil([&] { return controller->yawDegrees() != yaw; }));
    EXPECT_TRUE(view->isAnimating());
    EXPECT_NE(controller->yawDegrees(), 35);
    now_ = 101;
  }
  ASSERT_TRUE(runEventsUntil([&] { return !view->isAnimating(); }));
  EXPECT_FALSE(controller->animation());
  if (s.back->at) {
    EXPECT_FLOAT_EQ(controller->yawDegrees(), 35);
    EXPECT_FLOAT_EQ(controller->pitchDegrees(), 26);
  }
  saveShot(window()->grab().toImage(), QStringLiteral("idle-%1-back.png").arg(s.name).replace(' ', '-'));
  ASSERT_EQ(untilQuiet(), TimerEvents{}) << "after it came back";
  EXPECT_EQ(timerEventsWhileIdle(idleMs), TimerEvents{}) << "after it came back";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, IdleScenarioTest, ::testing::ValuesIn(scenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           std::string name;
                           bool upper = true;
                           for (const char* c = info.param.name; *c; ++c) {
                             if (!std::isalnum(static_cast<unsigned char>(*c))) {
                               upper = true;
                               continue;
                             }
                             name += upper ? char(std::toupper(static_cast<unsigned char>(*c))) : *c;
                             upper = false;
                           }
                           return name;
                         });

}  // namespace
}  // namespace quenlo::app
