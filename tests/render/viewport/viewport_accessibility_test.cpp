/*
 * Checks that the camera commands offered to assistive technology move the view and put the result
 * into words. The tests drive a real controller over a fake backend, through the listed actions or
 * small lambdas given to announceCameraChange, and compare the moved flag and the announcement
 * that come back. The words come from the labels' stateDescription callback, so an empty callback
 * silences the result while the camera still moves.
 */
#include "render/viewport/viewport_accessibility.h"

#include <gtest/gtest.h>

#include "tests/render/fake_viewport_backend.h"
#include "render/viewport/viewport_controller.h"

namespace quenlo::render {
namespace {

class ViewportAccessibilityTest : public ::testing::Test {
 protected:
  // With a size already set, the immediate reset leaves the view at yaw 35, pitch 26 and zoom 100,
  // which the expected strings build on.
  void SetUp() override {
    testing::ensureApplication();
    controller.setGeometry({800, 600, 0, 0, 0, 0});
    controller.resetView(false);
  }

  static ViewportLabels labels(bool withDescription) {
    ViewportLabels l{"3D view", "Rotate left", "Rotate right", "Rotate up", "Rotate down",
                     "Zoom in",  "Zoom out",    "Reset view",   {}};
    if (withDescription) {
      // Yaw 50, pitch 26 and zoom 100 after a move become "50/26/100 moved", so one string
      // comparison covers the whole summary.
      l.stateDescription = [](const CameraSummary& s) {
        return std::to_string(static_cast<int>(s.yawDegrees)) + "/" +
               std::to_string(static_cast<int>(s.pitchDegrees)) + "/" +
               std::to_string(s.zoomPercent) + (s.moved ? " moved" : " still");
      };
    }
    return l;
  }

  ViewportController controller{[] {
    return std::make_unique<ViewportRenderer>(nullptr,
                                              std::make_shared<testing::FakeViewportBackend>());
  }};
};

TEST_F(ViewportAccessibilityTest, SevenActionsInOrderWithTheirEffects) {
  const ViewportLabels l = labels(true);
  bool reduceMotion = true;
  const std::vector<ViewportAccessibilityAction> actions =
      viewportAccessibilityActions(l, [&] { return reduceMotion; });
  ASSERT_EQ(actions.size(), 7u);

  // The rows run in order on one controller, so each result builds on the last: left takes yaw
  // from 35 to 50, right brings it back, up takes pitch from 26 to 11.
  struct Case {
    std::string name;
    std::string announcement;
  } cases[] = {
      {"Rotate left", "50/26/100 moved"},  {"Rotate right", "35/26/100 moved"},
      {"Rotate up", "35/11/100 moved"},    {"Rotate down", "35/26/100 moved"},
      {"Zoom in", "35/26/125 moved"},      {"Zoom out", "35/26/100 moved"},
      {"Reset view", "35/26/100 still"},  // already home: announced, reports failure
  };
  for (std::size_t i = 0; i < actions.size(); ++i) {
    EXPECT_EQ(actions[i].name, cases[i].name);
    // Puts the camera exactly at home first, so the reset action finds nothing to change and must
    // report that it did not move.
    if (i == 6) controller.resetView(false);
    const CameraChange change = announceCameraChange(&controller, &l, actions[i].operation);
    EXPECT_EQ(change.announcement, cases[i].announcement) << cases[i].name;
    EXPECT_EQ(change.moved, i != 6) << cases[i].name;
  }
}

TEST_F(ViewportAccessibilityTest, ResetFollowsReduceMotionWhenItRuns) {
  struct Host final : ViewportHost {
    bool isSceneShown() const override { return true; }
    void requestRedraw() override {}
    void startAnimating() override { ++starts; }
    int starts = 0;
  } host;
  controller.setHost(&host);
  const ViewportLabels l = labels(true);
  bool reduceMotion = false;
  const auto actions = viewportAccessibilityActions(l, [&] { return reduceMotion; });
  const auto& reset = actions[6].operation;

  controller.rotateBy(40, 0);
  const CameraChange animated = announceCameraChange(&controller, &l, reset);
  EXPECT_EQ(host.starts, 1);
  EXPECT_TRUE(animated.moved);  // the goal of the move counts
  EXPECT_EQ(animated.announcement, "35/26/100 moved");
  EXPECT_EQ(controller.yawDegrees(), 75);

  // The list was built while this was false. The operation asks the callback when it runs, so the
  // same reset now jumps home without starting the host again.
  reduceMotion = true;
  controller.rotateBy(40, 0);
  announceCameraChange(&controller, &l, reset);
  EXPECT_EQ(host.starts, 1);
  EXPECT_EQ(controller.yawDegrees(), 35);
  // The host is a local that dies before the fixture's controller, so the pointer must not stay
  // behind.
  controller.setHost(nullptr);
}

TEST_F(ViewportAccessibilityTest, ValueNeedsAControllerAndADescription) {
  const ViewportLabels with = labels(true);
  const ViewportLabels without = labels(false);
  EXPECT_EQ(viewportAccessibilityValue(&controller, &with), "35/26/100 moved");
  EXPECT_FALSE(viewportAccessibilityValue(&controller, &without));
  EXPECT_FALSE(viewportAccessibilityValue(&controller, nullptr));
  EXPECT_FALSE(viewportAccessibilityValue(nullptr, &with));

  const CameraChange noController =
      announceCameraChange(nullptr, &with, [](ViewportController& c) { c.zoomIn(); });
  EXPECT_FALSE(noController.moved);
  EXPECT_FALSE(noController.announcement);
  // Without a description the command still runs and counts as a move; only the words are absent.
  const CameraChange silent =
      announceCameraChange(&controller, &without, [](ViewportController& c) { c.zoomIn(); });
  EXPECT_TRUE(silent.moved);
  EXPECT_FALSE(silent.announcement);
}

}  // namespace
}  // namespace quenlo::render
