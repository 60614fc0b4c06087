/*
 * Builds the camera actions for assistive technology and runs them against a controller, comparing
 * the camera's goal before and after to tell whether it moved. Announcements and the current value
 * both come from the host's stateDescription, fed with the controller's summary.
 */
#include "render/viewport/viewport_accessibility.h"

#include "render/viewport/viewport_controller.h"

namespace quenlo::render {
namespace {

// The reference points into the controller, and into its animation while one runs, so it must not
// be kept across an operation that may end the animation.
const CameraPose& headingFor(const ViewportController& controller) {
  return controller.animation() ? controller.animation()->to : controller.pose();
}

}  // namespace

std::vector<ViewportAccessibilityAction> viewportAccessibilityActions(
    const ViewportLabels& labels, std::function<bool()> reduceMotion) {
  const float step = ViewportController::rotateStepDegrees;
  return {
      {labels.rotateLeft, [step](ViewportController& c) { c.rotateBy(step, 0); }},
      {labels.rotateRight, [step](ViewportController& c) { c.rotateBy(-step, 0); }},
      {labels.rotateUp, [step](ViewportController& c) { c.rotateBy(0, -step); }},
      {labels.rotateDown, [step](ViewportController& c) { c.rotateBy(0, step); }},
      {labels.zoomIn, [](ViewportController& c) { c.zoomBy(ViewportController::zoomStep); }},
      {labels.zoomOut, [](ViewportController& c) { c.zoomBy(0.8f); }},
      {labels.resetView,
       [reduceMotion = std::move(reduceMotion)](ViewportController& c) {
         // Rotations and zooms change the pose at once; the reset alone may leave an animation
         // running after the action returns.
         c.resetView(!(reduceMotion && reduceMotion()));
       }},
  };
}

CameraChange announceCameraChange(ViewportController* controller, const ViewportLabels* labels,
                                  const std::function<void(ViewportController&)>& operation) {
  if (!controller) return {};
  // A copy, because the operation may drop the animation that held this pose.
  const CameraPose before = headingFor(*controller);
  operation(*controller);
  const bool moved = !(headingFor(*controller) == before);
  CameraChange change{moved, std::nullopt};
  // summary() describes a running move's goal too, so after an animated reset the text tells of
  // the home view, not of the pose the move starts from.
  if (labels && labels->stateDescription)
    change.announcement = labels->stateDescription(controller->summary(moved));
  return change;
}

std::optional<std::string> viewportAccessibilityValue(ViewportController* controller,
                                                      const ViewportLabels* labels) {
  if (!controller || !labels || !labels->stateDescription) return std::nullopt;
  return labels->stateDescription(controller->summary(true));
}

}  // namespace quenlo::render
