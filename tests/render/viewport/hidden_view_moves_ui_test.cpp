// A view out of sight (hidden, its window minimised or closed) draws no
// frames and so takes no frame-timer ticks, also while its camera moves;
// the move keeps its time meanwhile. Shown again within the move's time it
// goes on from there; shown after it, its first frame puts the camera at
// the goal. A move asked for, or not yet drawn, while the view is hidden
// counts its time from then, not from the first frame after the view
// comes back.
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "render/viewport/model_viewport.h"
#include "tests/render/render_fixtures.h"
#include "tests/render/widget_gl_application.h"
#include "tests/timer_events.h"

// The D-Bus library never frees the session-bus connection of Qt's platform
// integration; that block is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quenlo::render {
namespace {

using test::TimerEvents;
using test::timerEventsWhileIdle;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testing::WidgetGlApplication("quenlo-hidden-view-test"));

// Events run until `done` holds; false after a minute.
bool waitUntil(const std::function<bool()>& done) {
  QDeadlineTimer deadline(60'000);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

class HiddenViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<QWidget>();
    window_->resize(240, 180);
    ModelViewport record;
    record.models = {SceneModel{testing::boxMesh({-10, -10, 0}, {10, 10, 20}), {1, 0.5f, 0, 1}, {}, false}};
    record.controller = controller_;
    widget_ = new ModelViewportWidget(record, window_.get());
    widget_->setGeometry(0, 0, 240, 180);
    view()->setClock([this] { return now_; });
    window_->show();
    ASSERT_TRUE(waitUntil([&] {
      return controller_->renderer() && !controller_->renderer()->isUploading() && view()->isSceneShown();
    }));
  }
  void TearDown() override { window_.reset(); }

 public:
  ViewportGlView* view() const { return widget_->view(); }
  // The camera turned away, then moving back home as Reset View moves it.
  void startMove() {
    controller_->rotateBy(60, 10);
    controller_->resetView(true);
  }
  // A frame drawn since `frames`.
  bool drawsAFrame(int frames) {
    view()->update();
    return waitUntil([&] { return view()->framesEncoded() > frames; });
  }

  std::shared_ptr<ViewportController> controller_ = std::make_shared<ViewportController>();
  std::unique_ptr<QWidget> window_;
  ModelViewportWidget* widget_ = nullptr;
  double now_ = 100;
};

struct Case {
  const char* name;
  std::function<void(HiddenViewTest&)> hide, show;
  // The move starts while the view is hidden, or before any of its frames
  // is drawn; else it is halfway through (100.1 s) when the view hides.
  enum { halfway, askedWhileHidden, undrawn } start;
  double shownAt;  // seconds; the move started at 100 and takes 0.42
  bool goesOn;     // the move goes on after the view shows, else it ends at once
};

TEST_F(HiddenViewTest, TakesNoTicksWhileHiddenAndItsMoveKeepsItsTime) {
  auto hideView = [](HiddenViewTest& t) { t.widget_->hide(); };
  auto showView = [](HiddenViewTest& t) { t.widget_->show(); };
  auto minimise = [](HiddenViewTest& t) { t.window_->showMinimized(); };
  auto restore = [](HiddenViewTest& t) { t.window_->showNormal(); };
  auto close = [](HiddenViewTest& t) { t.window_->close(); };
  auto open = [](HiddenViewTest& t) { t.window_->show(); };
  const Case cases[] = {
      {"hidden halfway, shown within the move's time", hideView, showView, Case::halfway, 100.2, true},
      {"hidden halfway, shown after the move's time", hideView, showView, Case::halfway, 101, false},
      {"minimised halfway, restored within the move's time", minimise, restore, Case::halfway, 100.2, true},
      {"minimised halfway, restored after the move's time", minimise, restore, Case::halfway, 101, false},
      {"closed halfway, shown again after the move's time", close, open, Case::halfway, 101, false},
      {"asked for while hidden, shown after its time", hideView, showView, Case::askedWhileHidden, 100.5, false},
      {"hidden before its first frame, shown after its time", hideView, showView, Case::undrawn, 100.5, false},
      {"hidden before its first frame, shown within its time", hideView, showView, Case::undrawn, 100.2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    now_ = 100;
    controller_->resetView(false);
    ASSERT_FALSE(view()->isAnimating());
    if (c.start == Case::askedWhileHidden) {
      c.hide(*this);
      startMove();
    } else {
      startMove();
      if (c.start == Case::halfway) {
        ASSERT_TRUE(drawsAFrame(view()->framesEncoded()));
        ASSERT_TRUE(controller_->animation() && controller_->animation()->start);
        now_ = 100.1;
        ASSERT_TRUE(drawsAFrame(view()->framesEncoded()));
      }
      c.hide(*this);
    }
    ASSERT_TRUE(view()->isAnimating());
    ASSERT_TRUE(controller_->animation());
    const float hiddenYaw = controller_->yawDegrees();
    // The moves' own timer would tick some 60 times a second.
    EXPECT_EQ(timerEventsWhileIdle(500), TimerEvents{});

    now_ = c.shownAt;
    const int frames = view()->framesEncoded();
    c.show(*this);
    ASSERT_TRUE(waitUntil([&] { return view()->framesEncoded() > frames; }));
    if (c.goesOn) {
      EXPECT_TRUE(view()->isAnimating());
      EXPECT_TRUE(controller_->animation());
      EXPECT_NE(controller_->yawDegrees(), hiddenYaw) << "the move went on from where it was";
      EXPECT_NE(controller_->yawDegrees(), 35);
      now_ = 101;
      ASSERT_TRUE(waitUntil([&] { return !view()->isAnimating(); }));
    }
    // Ended (at the first frame when the move's time was up).
    EXPECT_FALSE(controller_->animation());
    EXPECT_FALSE(view()->isAnimating());
    EXPECT_FLOAT_EQ(controller_->yawDegrees(), 35);
    EXPECT_FLOAT_EQ(controller_->pitchDegrees(), 26);
    EXPECT_EQ(timerEventsWhileIdle(200), TimerEvents{});
  }
}

}  // namespace
}  // namespace quenlo::render
