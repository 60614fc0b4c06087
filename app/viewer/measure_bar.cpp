/*
 * Lays out one row of widgets once, then rewrites their text and visibility from the ViewerModel
 * at each changed signal. The model is asked for picker state, picked points and measurement, and
 * the row shows either a status text or the distance with its axis parts. The buttons only call
 * into the model and touch no label themselves.
 */
#include "app/viewer/measure_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>

#include <cmath>

#include "app/base/app_settings.h"
#include "app/viewer/viewer_model.h"
#include "app/widgets/accessible_role.h"
#include "app/widgets/icons.h"
#include "app/widgets/view_style.h"
#include "core/report/report_formatter.h"

namespace quenlo::app {

MeasureBar::MeasureBar(ViewerModel& model, QWidget* parent) : QFrame(parent), model_(&model) {
  setObjectName(QStringLiteral("measureBar"));
  setAccessibleRole(this, QAccessible::ToolBar);
  setAccessibleName(tr("Measure"));
  setMaximumWidth(maximumBarWidth);
  useRoundedPanel(this, 12);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(14, 10, 14, 10);
  layout->setSpacing(16);

  auto* icon = new QLabel(this);
  // The pixmap is drawn in device pixels and scaled into the fixed 18 by 18 label, so at a ratio
  // of 2 it has 36 pixels a side and stays sharp. The ratio is read just once, here.
  icon->setPixmap(symbolPixmap(Symbol::ruler, static_cast<int>(18 * devicePixelRatioF()),
                               secondaryTextColor(*this)));
  icon->setFixedSize(18, 18);
  icon->setScaledContents(true);
  layout->addWidget(icon);

  spinner_ = new QProgressBar(this);
  // An empty range of 0 to 0 turns the progress bar into a busy indicator without a percentage.
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  spinner_->setFixedSize(48, 10);
  spinner_->setAccessibleName(tr("Preparing…"));
  layout->addWidget(spinner_);
  status_ = new QLabel(this);
  status_->setTextFormat(Qt::PlainText);
  useSecondaryStyle(status_);
  layout->addWidget(status_);
  distance_ = new QLabel(this);
  distance_->setTextFormat(Qt::PlainText);
  distance_->setFont(headlineFont(*distance_));
  layout->addWidget(distance_);
  axes_ = new QLabel(this);
  axes_->setTextFormat(Qt::PlainText);
  axes_->setFont(calloutFont(*axes_));
  useSecondaryStyle(axes_);
  layout->addWidget(axes_);
  layout->addStretch(1);

  clear_ = new QPushButton(tr("Clear"), this);
  clear_->setAccessibleName(clear_->text());
  done_ = new QPushButton(tr("Done"), this);
  done_->setAccessibleName(done_->text());
  layout->addWidget(clear_);
  layout->addWidget(done_);
  connect(clear_, &QPushButton::clicked, this, [this] { model_->clearMeasurement(); });
  connect(done_, &QPushButton::clicked, this, [this] { model_->setTool(ViewerTool::none); });
  // A window shortcut of a hidden widget is off, so Escape reaches only the
  // bar of the tab on show.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  // Escape clicks the button instead of calling the model, so both ways out share one path.
  connect(escape, &QShortcut::activated, done_, &QPushButton::click);

  connect(model_, &ViewerModel::changed, this, &MeasureBar::refresh);
  // The first fill must follow the creation of all widgets, since refresh() uses them without null
  // checks.
  refresh();
}

QString MeasureBar::axisText(const ViewerModel& model, const QLocale& locale) {
  const std::optional<Measurement> m = model.measurement();
  if (!m) return {};
  const core::ReportFormatter f(locale);
  const core::DisplayUnit unit = model.settings().displayUnit();
  // The parts are lengths without direction: a delta of -3 reads the same as 3, so the picking
  // order doesn't show.
  auto part = [&](float value) { return f.lengthText(unit, std::fabs(double{value})); };
  return QStringLiteral("X ") + part(m->delta.x) + QStringLiteral("  Y ") + part(m->delta.y) +
         QStringLiteral("  Z ") + part(m->delta.z);
}

void MeasureBar::refresh() {
  const QLocale locale;
  const std::optional<Measurement> m = model_->measurement();
  QString status;
  bool spinner = false;
  // The order sets the priority: a failed or still preparing picker hides even an existing
  // measurement, because a non-empty status keeps the distance from showing.
  if (model_->pickerFailed()) {
    status = tr("Measuring isn't available for this model (not enough memory).");
  } else if (model_->isPreparingPicker()) {
    spinner = true;
    status = tr("Preparing…");
  } else if (!m) {
    // A missed click is reported first, whether or not a point is already picked.
    if (model_->measureMissed())
      status = tr("Click on the model surface.");
    else if (model_->measurePoints().empty())
      status = tr("Click two points on the model.");
    else
      status = tr("Click the second point.");
  }
  const bool showsDistance = status.isEmpty() && m;
  spinner_->setVisible(spinner);
  status_->setVisible(!showsDistance);
  status_->setText(status);
  distance_->setVisible(showsDistance);
  axes_->setVisible(showsDistance);
  if (showsDistance) {
    distance_->setText(core::ReportFormatter(locale).lengthText(model_->settings().displayUnit(),
                                                                m->distance));
    axes_->setText(axisText(*model_, locale));
  } else {
    // distanceText() and axesText() return the label text without checking visibility, so hidden
    // labels must be emptied.
    distance_->clear();
    axes_->clear();
  }
  // This depends on the points, not the measurement: one picked point is enough to offer Clear.
  clear_->setVisible(!model_->measurePoints().empty());
}

// isVisibleTo() ignores whether the bar itself is on show, so this also works in a hidden tab.
QString MeasureBar::statusText() const { return status_->isVisibleTo(this) ? status_->text() : QString(); }
QString MeasureBar::distanceText() const { return distance_->text(); }
QString MeasureBar::axesText() const { return axes_->text(); }
bool MeasureBar::isSpinnerShown() const { return spinner_->isVisibleTo(this); }

}  // namespace quenlo::app
