/*
 * Checks how pointer, key, scroll and pinch input turns into camera operations. A recording camera
 * writes each operation as a line of text, and the tests compare those lines with tables of
 * expected ones. A press stops any motion first, later drags become orbit or pan steps once past a
 * threshold, and a release without a drag may report a tap. The camera is passed with the calls
 * that can move it and may be null.
 */
#include "render/viewport/viewport_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quenlo::render {
namespace {

// Records every camera operation as a line of text.
class RecordingCamera final : public ViewportCamera {
 public:
  void stopMotion() override { log.push_back("stop"); }
  void rotateBy(float yaw, float pitch) override {
    log.push_back("rotate " + num(yaw) + " " + num(pitch));
  }
  void panBy(float dx, float dy) override { log.push_back("pan " + num(dx) + " " + num(dy)); }
  void zoomBy(float factor, std::optional<QPointF> focus) override {
    // The factor is kept apart from the text so that tests can compare it with a tolerance.
    zoomFactors.push_back(factor);
    log.push_back(focus ? "zoom at " + num(focus->x()) + " " + num(focus->y()) : "zoom");
  }
  void reset() override { log.push_back("reset"); }

  // Without the stops that every press begins with.
  std::vector<std::string> moves() const {
    std::vector<std::string> out;
    for (const std::string& s : log)
      if (s != "stop") out.push_back(s);
    return out;
  }
  // Two decimals hide float noise, but a negative zero still prints as "-0.00", and the expected
  // lines have to spell it that way.
  static std::string num(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", v);
    return buffer;
  }

  std::vector<std::string> log;
  std::vector<float> zoomFactors;
};

using Lines = std::vector<std::string>;
constexpr InputModifiers none{};
// The flags are set by position: shift, alt, command.
constexpr InputModifiers shift{true, false, false};
constexpr InputModifiers alt{false, true, false};
constexpr InputModifiers command{false, false, true};

TEST(ViewportInput, DragThresholdSeparatesClicksFromDrags) {
  // The threshold is 3 and counts as a drag when reached exactly. An orbit turns 0.36 degrees per
  // unit, so 3.0 gives -1.08 and 4.0 gives -1.44. At 2.9 the camera stays still and the release is
  // a tap at the release point, not the press point.
  struct Case {
    double moveX;
    Lines moves;
    int taps;
  } cases[] = {
      {2.9, {}, 1},
      {3.0, {"rotate -1.08 0.00"}, 0},
      {4.0, {"rotate -1.44 0.00"}, 0},  // the whole distance from the press
  };
  for (const Case& k : cases) {
    RecordingCamera camera;
    ViewportInput input;
    std::vector<QPointF> taps;
    input.onTap = [&](QPointF p) { taps.push_back(p); };
    input.press(PointerButton::primary, {100, 100}, none, 1, &camera);
    input.drag({100 + k.moveX, 100}, &camera);
    input.release(PointerButton::primary, {100 + k.moveX, 100});
    EXPECT_EQ(camera.moves(), k.moves) << k.moveX;
    ASSERT_EQ(taps.size(), static_cast<std::size_t>(k.taps)) << k.moveX;
    if (k.taps) {
      EXPECT_EQ(taps[0], QPointF(100 + k.moveX, 100));
    }
    EXPECT_FALSE(input.isPressed());
  }
}

TEST(ViewportInput, DragStepsOrbitOrPanByButtonAndModifiers) {
  // Only the primary button without shift or alt orbits, and command does not change that; the
  // other combinations pan by the plain distance. Dragging 10 to the right gives yaw -3.60. A
  // purely vertical drag prints yaw as "-0.00" because a zero distance is multiplied by a negative
  // rate.
  struct Case {
    PointerButton button;
    InputModifiers modifiers;
    QPointF move;
    Lines moves;
  } cases[] = {
      {PointerButton::primary, none, {10, 0}, {"rotate -3.60 0.00"}},
      {PointerButton::primary, none, {0, 10}, {"rotate -0.00 3.60"}},
      {PointerButton::primary, command, {10, 0}, {"rotate -3.60 0.00"}},
      {PointerButton::primary, shift, {10, 5}, {"pan 10.00 5.00"}},
      {PointerButton::primary, alt, {-4, 0}, {"pan -4.00 0.00"}},
      {PointerButton::secondary, none, {10, 0}, {"pan 10.00 0.00"}},
      {PointerButton::other, command, {0, 7}, {"pan 0.00 7.00"}},
  };
  for (const Case& k : cases) {
    RecordingCamera camera;
    ViewportInput input;
    int taps = 0;
    input.onTap = [&](QPointF) { ++taps; };
    input.press(k.button, {50, 50}, k.modifiers, 1, &camera);
    input.drag(QPointF(50, 50) + k.move, &camera);
    input.release(k.button, QPointF(50, 50) + k.move);
    EXPECT_EQ(camera.moves(), k.moves) << k.moves[0];
    EXPECT_EQ(camera.log.front(), "stop");
    EXPECT_EQ(taps, 0);
  }
}

TEST(ViewportInput, LaterDragStepsCarryOnlyTheirOwnMovement) {
  RecordingCamera camera;
  ViewportInput input;
  input.press(PointerButton::primary, {0, 0}, none, 1, &camera);
  input.drag({1, 0}, &camera);  // under the threshold: nothing
  // The first step past the threshold includes the unit held back before: 5 * 0.36 = 1.80. The
  // next one covers only (1, 2), giving -0.36 and 0.72.
  input.drag({5, 0}, &camera);
  input.drag({6, 2}, &camera);  // once dragging, small steps count
  EXPECT_EQ(camera.moves(), (Lines{"rotate -1.80 0.00", "rotate -0.36 0.72"}));
}

TEST(ViewportInput, SecondaryAndOtherReleasesNeverTap) {
  for (PointerButton button : {PointerButton::secondary, PointerButton::other}) {
    RecordingCamera camera;
    ViewportInput input;
    int taps = 0;
    input.onTap = [&](QPointF) { ++taps; };
    input.press(button, {1, 1}, none, 1, &camera);
    // Released without any movement, which would be a tap for the primary button.
    input.release(button, {1, 1});
    EXPECT_EQ(taps, 0);
  }
}

TEST(ViewportInput, DoubleClickResetsUnlessDisabled) {
  // A second press with click count 2 resets the camera and its release does not tap, leaving the
  // one tap of the first click. With the reset disabled, or with count 3, both clicks tap.
  struct Case {
    bool allowsReset;
    int secondClickCount;
    Lines moves;
    int taps;
  } cases[] = {
      {true, 2, {"reset"}, 1},
      {false, 2, {}, 2},
      {true, 3, {}, 2},  // a triple click is an ordinary press
  };
  for (const Case& k : cases) {
    RecordingCamera camera;
    ViewportInput input;
    input.allowsDoubleTapReset = k.allowsReset;
    int taps = 0;
    input.onTap = [&](QPointF) { ++taps; };
    input.press(PointerButton::primary, {5, 5}, none, 1, &camera);
    input.release(PointerButton::primary, {5, 5});
    input.press(PointerButton::primary, {5, 5}, none, k.secondClickCount, &camera);
    input.release(PointerButton::primary, {5, 5});
    EXPECT_EQ(camera.moves(), k.moves) << k.secondClickCount;
    EXPECT_EQ(taps, k.taps) << k.secondClickCount;
  }
}

TEST(ViewportInput, DragAfterAResettingDoubleClickDoesNothing) {
  RecordingCamera camera;
  ViewportInput input;
  input.press(PointerButton::primary, {5, 5}, none, 2, &camera);
  // The pointer moves 45 units, far past the threshold, but the press was used up by the reset, so
  // it neither orbits nor taps.
  input.drag({50, 5}, &camera);
  input.release(PointerButton::primary, {50, 5});
  EXPECT_EQ(camera.moves(), (Lines{"reset"}));
}

TEST(ViewportInput, NothingMovesWithoutACamera) {
  ViewportInput input;
  input.press(PointerButton::primary, {0, 0}, none, 1, nullptr);
  input.drag({40, 0}, nullptr);
  // The movement is well over the threshold, yet without a camera it does not count as a drag, and
  // a key is reported as not handled.
  EXPECT_FALSE(input.dragged());
  EXPECT_FALSE(input.key({SpecialKey::left, "", false}, nullptr));
}

TEST(ViewportInput, Keys) {
  // Arrows turn by 15 degrees, or pan by 24 when the last flag is set. Plus and minus also work
  // through the characters that share their keys, "=" and "_". Text must be exactly one known
  // character: "++" and empty text are left unhandled, so the caller can pass them on.
  struct Case {
    KeyInput key;
    bool handled;
    Lines moves;
  } cases[] = {
      {{SpecialKey::left, "", false}, true, {"rotate 15.00 0.00"}},
      {{SpecialKey::right, "", false}, true, {"rotate -15.00 0.00"}},
      {{SpecialKey::up, "", false}, true, {"rotate 0.00 -15.00"}},
      {{SpecialKey::down, "", false}, true, {"rotate 0.00 15.00"}},
      {{SpecialKey::left, "", true}, true, {"pan -24.00 0.00"}},
      {{SpecialKey::right, "", true}, true, {"pan 24.00 0.00"}},
      {{SpecialKey::up, "", true}, true, {"pan 0.00 -24.00"}},
      {{SpecialKey::down, "", true}, true, {"pan 0.00 24.00"}},
      {{SpecialKey::home, "", false}, true, {"reset"}},
      {{SpecialKey::home, "", true}, true, {"reset"}},
      {{SpecialKey::none, "+", false}, true, {"zoom"}},
      {{SpecialKey::none, "=", false}, true, {"zoom"}},
      {{SpecialKey::none, "-", false}, true, {"zoom"}},
      {{SpecialKey::none, "_", true}, true, {"zoom"}},
      {{SpecialKey::none, "0", false}, true, {"reset"}},
      {{SpecialKey::none, "a", false}, false, {}},
      {{SpecialKey::none, "++", false}, false, {}},
      {{SpecialKey::none, "", false}, false, {}},
  };
  for (const Case& k : cases) {
    RecordingCamera camera;
    ViewportInput input;
    EXPECT_EQ(input.key(k.key, &camera), k.handled) << k.key.characters;
    EXPECT_EQ(camera.moves(), k.moves) << k.key.characters;
  }
  RecordingCamera camera;
  ViewportInput input;
  input.key({SpecialKey::none, "=", false}, &camera);
  input.key({SpecialKey::none, "_", false}, &camera);
  // The two factors multiply to 1, so a step in followed by a step out returns to the same zoom.
  EXPECT_EQ(camera.zoomFactors, (std::vector<float>{1.25f, 0.8f}));
}

TEST(ViewportInput, ScrollWheelAndTrackpad) {
  // A wheel zooms by 1.1 per unit, so 2 gives 1.21, and the inverted flag turns that into 1 /
  // 1.21. Precise scrolling orbits at the 0.36 degrees per unit of a drag, pans with shift or alt,
  // and with command zooms by exp(0.01 * delta), so 100 gives e.
  struct Case {
    ScrollInput scroll;
    Lines moves;
    float factor;  // expected zoom factor, 0 when none
  } cases[] = {
      {{{10, 20}, 0, 2, false, false, none}, {"zoom at 10.00 20.00"}, 1.21f},
      {{{10, 20}, 0, 2, false, true, none}, {"zoom at 10.00 20.00"}, 1 / 1.21f},
      {{{10, 20}, 5, 0, false, false, none}, {}, 0},  // a wheel's horizontal delta is ignored
      {{{10, 20}, 0, 0, true, false, none}, {}, 0},
      {{{10, 20}, 0, 100, true, false, command}, {"zoom at 10.00 20.00"}, std::exp(1.0f)},
      {{{10, 20}, 3, 4, true, false, shift}, {"pan 3.00 4.00"}, 0},
      {{{10, 20}, 3, 4, true, false, alt}, {"pan 3.00 4.00"}, 0},
      {{{10, 20}, 10, -10, true, true, none}, {"rotate -3.60 -3.60"}, 0},
  };
  for (const Case& k : cases) {
    RecordingCamera camera;
    ViewportInput input;
    input.scroll(k.scroll, &camera);
    EXPECT_EQ(camera.moves(), k.moves);
    if (k.factor != 0) {
      ASSERT_EQ(camera.zoomFactors.size(), 1u);
      EXPECT_NEAR(camera.zoomFactors[0], k.factor, 1e-5f);
    }
  }
}

TEST(ViewportInput, PinchAndSmartZoom) {
  // The factor is 1 plus the magnification: 0.25 gives 1.25 and -0.5 gives 0.5. From -1 down the
  // factor would be zero or negative, 0 would change nothing, and infinite or NaN values have no
  // usable factor, so these are dropped.
  struct Case {
    double magnification;
    float factor;  // 0: nothing
  } cases[] = {{0.25, 1.25f}, {-0.5, 0.5f}, {-1, 0}, {0, 0}, {-3, 0}, {INFINITY, 0}, {NAN, 0}};
  for (const Case& k : cases) {
    RecordingCamera camera;
    ViewportInput input;
    input.pinch(k.magnification, {7, 8}, &camera);
    if (k.factor == 0) {
      // Looks at the full log rather than moves(), so even a stop would fail the test.
      EXPECT_TRUE(camera.log.empty()) << k.magnification;
      continue;
    }
    EXPECT_EQ(camera.moves(), (Lines{"zoom at 7.00 8.00"}));
    EXPECT_FLOAT_EQ(camera.zoomFactors.at(0), k.factor);
  }
  RecordingCamera camera;
  ViewportInput input;
  input.smartZoom(&camera);
  EXPECT_EQ(camera.moves(), (Lines{"reset"}));
}

}  // namespace
}  // namespace quenlo::render
