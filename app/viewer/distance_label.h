// The measured distance next to its segment in the 3D view: a white text on
// a black capsule, centred 18 px above the projection of the segment's
// midpoint. It is a child of the viewport and placed in the viewport's own
// coordinates, so it stays on the segment whatever toolbar, tab bar or
// inspector surrounds the viewport; it is moved at every camera change and
// lets every click through to the viewport.
//
// Shown only while the measure tool has two points and the midpoint can be
// projected. Qt 6.4 cannot ask a font for digits of equal width, so the
// text keeps the default family.
#pragma once

#include <QLabel>
#include <QPointer>

#include <optional>

namespace quenlo::render {
class ModelViewportWidget;
}

namespace quenlo::app {

class ViewerModel;

class DistanceLabel final : public QLabel {
  Q_OBJECT

 public:
  static constexpr double heightAboveMidpoint = 18;

  DistanceLabel(ViewerModel& model, render::ModelViewportWidget& viewport);

  // The centre the label is drawn at, in the viewport's coordinates; none
  // while it is hidden.
  std::optional<QPointF> anchor() const { return anchor_; }

  // Shows, hides and moves the label for the model's current state.
  void place();

 private:
  ViewerModel* model_;
  QPointer<render::ModelViewportWidget> viewport_;
  std::optional<QPointF> anchor_;
};

}  // namespace quenlo::app
