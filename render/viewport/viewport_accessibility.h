// What the viewport offers assistive technology: its label, its value (the
// host's description of the camera) and seven actions that move the camera,
// each followed by an announcement of the new state.
//
// Toolkit-free; the widget's accessibility interface presents it and turns
// announcements into value-change events.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "render/scene/scene_types.h"

namespace quenlo::render {

class ViewportController;

struct ViewportAccessibilityAction {
  std::string name;
  std::function<void(ViewportController&)> operation;
};

// rotateLeft, rotateRight, rotateUp, rotateDown, zoomIn, zoomOut, resetView,
// named by the labels. The reset is animated unless reduceMotion (read when
// it runs; off when absent) says otherwise.
std::vector<ViewportAccessibilityAction> viewportAccessibilityActions(
    const ViewportLabels& labels, std::function<bool()> reduceMotion);

struct CameraChange {
  bool moved = false;                       // the action's result
  std::optional<std::string> announcement;  // with a state description
};

// Runs the operation and says whether the pose the camera is heading for
// (a running move's goal, else the pose) changed. Without a controller:
// not moved, nothing announced. An action that moves nothing is still
// announced, with moved false.
CameraChange announceCameraChange(ViewportController* controller, const ViewportLabels* labels,
                                  const std::function<void(ViewportController&)>& operation);

// stateDescription of summary(moved: true); nothing without a controller,
// labels or description.
std::optional<std::string> viewportAccessibilityValue(ViewportController* controller,
                                                      const ViewportLabels* labels);

}  // namespace quenlo::render
