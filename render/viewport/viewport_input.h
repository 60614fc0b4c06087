// Turns pointer, wheel, trackpad, pinch and key input into camera moves.
//
// The core knows no toolkit: the view translates its events into the small
// records below (locations in view points, origin top left, y down) and
// hands them over with the camera to act on, or none while no controller
// is attached. A press lasts from a button-down that records it to any
// button-up; it becomes a drag once the pointer has moved 3 points from
// where it went down, and a click otherwise.
#pragma once

#include <QPointF>

#include <functional>
#include <optional>
#include <string>

namespace quenlo::render {

class ViewportController;

inline constexpr double dragThresholdPoints = 3;
inline constexpr float orbitDegreesPerPoint = 0.36f;  // yaw -0.36 dx, pitch +0.36 dy
inline constexpr float rotationStepDegrees = 15;
inline constexpr float panStepPoints = 24;
inline constexpr float keyZoomIn = 1.25f;
inline constexpr float keyZoomOut = 0.8f;
inline constexpr float trackpadZoomRate = 0.01f;  // factor e^(0.01 dy)
inline constexpr float wheelZoomBase = 1.1f;      // factor 1.1^dy

// The camera operations input drives.
class ViewportCamera {
 public:
  virtual ~ViewportCamera() = default;
  // Stops a running camera move where it has got to.
  virtual void stopMotion() = 0;
  virtual void rotateBy(float yawDegrees, float pitchDegrees) = 0;
  virtual void panBy(float dx, float dy) = 0;
  virtual void zoomBy(float factor, std::optional<QPointF> focus) = 0;
  // The home view, animated unless Reduce Motion is on.
  virtual void reset() = 0;
};

// A ViewportCamera over a controller; Reduce Motion comes from the provider
// (off when there is none), read at the moment of each reset.
class ControllerCamera final : public ViewportCamera {
 public:
  ControllerCamera(ViewportController& controller, std::function<bool()> reduceMotion)
      : controller_(controller), reduceMotion_(std::move(reduceMotion)) {}
  void stopMotion() override;
  void rotateBy(float yawDegrees, float pitchDegrees) override;
  void panBy(float dx, float dy) override;
  void zoomBy(float factor, std::optional<QPointF> focus) override;
  void reset() override;

 private:
  ViewportController& controller_;
  std::function<bool()> reduceMotion_;
};

// Shift, Option (Alt) and Command (Ctrl) as the input rules use them.
struct InputModifiers {
  bool shift = false;
  bool alt = false;
  bool command = false;
};

enum class PointerButton { primary, secondary, other };
enum class DragMode { orbit, pan };

struct ScrollInput {
  QPointF location;
  // Precise deltas (trackpads, touch surfaces) in points; for a line-based
  // wheel only dy counts, in wheel steps.
  float dx = 0;
  float dy = 0;
  bool precise = false;
  bool invertedFromDevice = false;
  InputModifiers modifiers;
};

enum class SpecialKey { none, left, right, up, down, home };

struct KeyInput {
  SpecialKey special = SpecialKey::none;
  std::string characters;  // ignoring modifiers
  bool shift = false;
};

class ViewportInput {
 public:
  // Button down. clickCount 2 with double-click reset on resets the camera
  // and records no press.
  void press(PointerButton button, QPointF location, InputModifiers modifiers, int clickCount,
             ViewportCamera* camera);
  void drag(QPointF location, ViewportCamera* camera);
  // Button up; a primary press that never became a drag calls onTap once.
  void release(PointerButton button, QPointF location);
  void scroll(const ScrollInput& input, ViewportCamera* camera);
  // Pinch by 1 + magnification about the location.
  void pinch(double magnification, QPointF location, ViewportCamera* camera);
  // Two-finger double tap.
  void smartZoom(ViewportCamera* camera);
  // False when the key is not the viewport's (it goes on to the parent).
  bool key(const KeyInput& input, ViewportCamera* camera);

  std::function<void(QPointF)> onTap;
  bool allowsDoubleTapReset = true;

  bool isPressed() const { return downLocation_.has_value(); }
  DragMode dragMode() const { return dragMode_; }
  bool dragged() const { return dragged_; }

 private:
  void beginPress(QPointF location, DragMode mode);

  DragMode dragMode_ = DragMode::orbit;
  std::optional<QPointF> downLocation_;
  QPointF lastDragLocation_;
  bool dragged_ = false;
};

}  // namespace quenlo::render
