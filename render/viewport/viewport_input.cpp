/*
 * Maps input events to camera calls with fixed signs and rates. Press, drag and release share one
 * press record: a press stores the start point and mode, each drag past the threshold moves the
 * camera by the step since the last one, and release ends the record and may report a tap. Scroll,
 * pinch and keys keep no state and act at once. Without a camera, a press is still recorded and
 * can still end as a tap.
 */
#include "render/viewport/viewport_input.h"

#include <QLineF>

#include <cmath>

#include "render/viewport/viewport_controller.h"

namespace quenlo::render {

void ControllerCamera::stopMotion() { controller_.animation().reset(); }

void ControllerCamera::rotateBy(float yawDegrees, float pitchDegrees) {
  controller_.rotateBy(yawDegrees, pitchDegrees);
}

void ControllerCamera::panBy(float dx, float dy) { controller_.panBy(QSizeF(dx, dy)); }

void ControllerCamera::zoomBy(float factor, std::optional<QPointF> focus) {
  controller_.zoomBy(factor, focus);
}

void ControllerCamera::reset() {
  // An empty provider is tested first because calling an empty std::function throws.
  const bool reduceMotion = reduceMotion_ && reduceMotion_();
  controller_.resetView(!reduceMotion);
}

void ViewportInput::beginPress(QPointF location, DragMode mode) {
  downLocation_ = location;
  lastDragLocation_ = location;
  dragged_ = false;
  dragMode_ = mode;
}

void ViewportInput::press(PointerButton button, QPointF location, InputModifiers modifiers,
                          int clickCount, ViewportCamera* camera) {
  if (camera) camera->stopMotion();
  if (button != PointerButton::primary) {
    beginPress(location, DragMode::pan);
    return;
  }
  if (clickCount == 2 && allowsDoubleTapReset) {
    // With no press recorded, the drags and the release that follow this second click do nothing,
    // so it reports no tap.
    downLocation_.reset();
    if (camera) camera->reset();
    return;
  }
  beginPress(location, modifiers.shift || modifiers.alt ? DragMode::pan : DragMode::orbit);
}

void ViewportInput::drag(QPointF location, ViewportCamera* camera) {
  if (!camera || !downLocation_) return;
  // lastDragLocation_ still holds the press point here, so the first step past the threshold
  // includes the held-back distance: moves of 2 and then 2 points right pan or orbit by 4 at once.
  if (!dragged_ && QLineF(*downLocation_, location).length() < dragThresholdPoints) return;
  dragged_ = true;
  const float dx = static_cast<float>(location.x() - lastDragLocation_.x());
  const float dy = static_cast<float>(location.y() - lastDragLocation_.y());
  lastDragLocation_ = location;
  if (dragMode_ == DragMode::pan) {
    camera->panBy(dx, dy);
    return;
  }
  camera->rotateBy(-orbitDegreesPerPoint * dx, orbitDegreesPerPoint * dy);
}

void ViewportInput::release(PointerButton button, QPointF location) {
  if (!downLocation_) return;
  const bool tap = button == PointerButton::primary && !dragged_;
  // Cleared before onTap runs, so the callback already sees the press as ended.
  downLocation_.reset();
  if (tap && onTap) onTap(location);
}

void ViewportInput::scroll(const ScrollInput& input, ViewportCamera* camera) {
  if (!camera) return;
  if (input.precise) {
    if (input.dx == 0 && input.dy == 0) return;
    if (input.modifiers.command) {
      // The exponential keeps the factor positive and makes opposite scrolls cancel: dy 10 gives
      // about 1.105, dy -10 about 0.905.
      camera->zoomBy(std::exp(trackpadZoomRate * input.dy), input.location);
      return;
    }
    if (input.modifiers.shift || input.modifiers.alt) {
      camera->panBy(input.dx, input.dy);
      return;
    }
    camera->rotateBy(-orbitDegreesPerPoint * input.dx, orbitDegreesPerPoint * input.dy);
    return;
  }
  float dy = input.dy;
  if (dy == 0) return;
  // Undoes the system's inversion, so the zoom direction follows the wheel itself.
  if (input.invertedFromDevice) dy = -dy;
  camera->zoomBy(std::pow(wheelZoomBase, dy), input.location);
}

void ViewportInput::pinch(double magnification, QPointF location, ViewportCamera* camera) {
  const float factor = static_cast<float>(1 + magnification);
  // A magnification of -1 or less gives no positive factor and is dropped; 0.25 zooms by 1.25.
  if (factor <= 0 || !std::isfinite(factor) || factor == 1) return;
  if (camera) camera->zoomBy(factor, location);
}

void ViewportInput::smartZoom(ViewportCamera* camera) {
  if (camera) camera->reset();
}

bool ViewportInput::key(const KeyInput& input, ViewportCamera* camera) {
  if (!camera) return false;
  const float step = rotationStepDegrees;
  switch (input.special) {
    case SpecialKey::left:
      // Arrows match a drag the same way: left adds yaw, as a negative dx does.
      input.shift ? camera->panBy(-panStepPoints, 0) : camera->rotateBy(step, 0);
      return true;
    case SpecialKey::right:
      input.shift ? camera->panBy(panStepPoints, 0) : camera->rotateBy(-step, 0);
      return true;
    case SpecialKey::up:
      input.shift ? camera->panBy(0, -panStepPoints) : camera->rotateBy(0, -step);
      return true;
    case SpecialKey::down:
      input.shift ? camera->panBy(0, panStepPoints) : camera->rotateBy(0, step);
      return true;
    case SpecialKey::home:
      camera->reset();
      return true;
    case SpecialKey::none:
      break;
  }
  const std::string& c = input.characters;
  if (c == "+" || c == "=") {
    camera->zoomBy(keyZoomIn, std::nullopt);
    return true;
  }
  if (c == "-" || c == "_") {
    camera->zoomBy(keyZoomOut, std::nullopt);
    return true;
  }
  if (c == "0") {
    camera->reset();
    return true;
  }
  return false;
}

}  // namespace quenlo::render
