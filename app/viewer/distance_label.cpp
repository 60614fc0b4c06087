/*
 * Floats the measured distance as a text over the 3D view. place is the one path for showing,
 * moving and hiding: it runs at construction, at each change of the model and at each camera
 * change, and works everything out anew from the model. anchor_ holds a value just while the label
 * is shown.
 */
#include "app/viewer/distance_label.h"

#include <QLocale>

#include <cmath>

#include "app/base/app_settings.h"
#include "app/viewer/viewer_model.h"
#include "app/widgets/view_style.h"
#include "core/report/report_formatter.h"
#include "render/viewport/model_viewport.h"

namespace quenlo::app {

DistanceLabel::DistanceLabel(ViewerModel& model, render::ModelViewportWidget& viewport)
    : QLabel(&viewport), model_(&model), viewport_(&viewport) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignCenter);
  QFont font = calloutFont(*this);
  font.setWeight(QFont::DemiBold);
  setFont(font);
  // The text's height plus the 4 px padding above and below; half of it as the radius rounds the
  // ends fully, 24 px giving 12.
  const int height = fontMetrics().height() + 8;
  setStyleSheet(QStringLiteral("QLabel { color: white; background: rgba(0, 0, 0, 184); "
                               "border-radius: %1px; padding: 4px 8px; }")
                    .arg(height / 2));
  hide();
  connect(model_, &ViewerModel::changed, this, &DistanceLabel::place);
  connect(model_->controller().get(), &render::ViewportController::cameraVersionChanged, this,
          &DistanceLabel::place);
  place();
}

void DistanceLabel::place() {
  // Cleared first, so each early return leaves no anchor behind.
  anchor_.reset();
  const std::vector<mesh::Vec3>& points = model_->measurePoints();
  const std::optional<Measurement> m = model_->measurement();
  if (!viewport_ || !model_->isReady() || model_->tool() != ViewerTool::measure ||
      points.size() != 2 || !m) {
    hide();
    return;
  }
  const mesh::Vec3 mid = (points[0] + points[1]) * 0.5f;
  const std::optional<QPointF> projected = model_->controller()->project(mid);
  if (!projected || !std::isfinite(projected->x()) || !std::isfinite(projected->y())) {
    hide();
    return;
  }
  // The controller answers in the GL view's coordinates; the label lives in
  // the viewport widget around it.
  QPointF at = *projected;
  if (QWidget* view = viewport_->view())
    at += QPointF(view->mapTo(viewport_, QPoint(0, 0)));
  setText(core::ReportFormatter(QLocale()).lengthText(model_->settings().displayUnit(), m->distance));
  const QSize size = sizeHint();
  // y grows downwards, so subtracting moves the label up.
  const QPointF centre(at.x(), at.y() - heightAboveMidpoint);
  // setGeometry wants the top left corner: a label 60 px wide centred at x 200 starts at 170.
  setGeometry(static_cast<int>(std::lround(centre.x() - size.width() / 2.0)),
              static_cast<int>(std::lround(centre.y() - size.height() / 2.0)), size.width(),
              size.height());
  anchor_ = centre;
  show();
  raise();
}

}  // namespace quenlo::app
