/*
 * Builds a row of section controls and a row of results, and ties both to one ViewerModel. User
 * input goes one way: a control calls a model setter, the model emits changed, and refresh()
 * rewrites the widgets from the model. Because refresh() also moves the slider, it has to block
 * the slider's signals, or the display would feed back into the model. The result row is filled
 * and announced while it may still be hidden, so visibility is asked relative to a chosen
 * ancestor.
 */
#include "app/viewer/section_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/base/app_settings.h"
#include "app/viewer/viewer_model.h"
#include "app/widgets/accessible_role.h"
#include "app/widgets/announcer.h"
#include "app/widgets/icons.h"
#include "app/widgets/segmented_picker.h"
#include "app/widgets/slider_value.h"
#include "app/widgets/view_style.h"
#include "app/widgets/wheel_guard.h"
#include "core/report/report_formatter.h"

namespace quenlo::app {
namespace {

QString axisLetter(mesh::ModelAxis axis) {
  switch (axis) {
    case mesh::ModelAxis::x: return QStringLiteral("X");
    case mesh::ModelAxis::y: return QStringLiteral("Y");
    case mesh::ModelAxis::z: return QStringLiteral("Z");
  }
  // Reached only by a value outside the three enumerators; the letter is then a null string.
  return {};
}

QLabel* resultLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(calloutFont(*label));
  useSecondaryStyle(label);
  return label;
}

}  // namespace

SectionBar::SectionBar(ViewerModel& model, QWidget* parent) : QFrame(parent), model_(&model) {
  setObjectName(QStringLiteral("sectionBar"));
  setAccessibleRole(this, QAccessible::ToolBar);
  setAccessibleName(tr("Section"));
  setMaximumWidth(maximumBarWidth);
  useRoundedPanel(this, 12);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 10, 14, 10);
  column->setSpacing(8);

  auto* controls = new QHBoxLayout;
  controls->setSpacing(12);
  column->addLayout(controls);
  axes_ = new SegmentedPicker(tr("Axis"), this);
  axes_->setFixedWidth(axisPickerWidth);
  // Segments are added in the order x, y, z, and their indexes are used as raw axis values here
  // and in refresh(), so the order must match the enum's raw values.
  for (mesh::ModelAxis axis : {mesh::ModelAxis::x, mesh::ModelAxis::y, mesh::ModelAxis::z})
    axes_->addSegment(axisLetter(axis))->setText(axisLetter(axis));
  connect(axes_, &SegmentedPicker::activated, this,
          [this](int index) {
            // An index that matches no axis leaves the model as it is.
            if (const std::optional<mesh::ModelAxis> axis = mesh::modelAxisFromRawValue(index))
              model_->setSectionAxis(*axis);
          });
  controls->addWidget(axes_);

  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setRange(0, sliderSteps);
  // One page step is 1000 / 20 = 50 steps, a twentieth of the model's extent.
  slider_->setPageStep(sliderSteps / 20);
  slider_->setAccessibleName(tr("Plane position"));
  // Heard as the position shown beside it: the distance from the model's
  // low side along the axis, in the display unit.
  describeSliderValue(
      slider_,
      [this](int step) {
        const std::optional<core::PrintReport> report = model_->printReport();
        if (!report) return 0.0;
        const double extentMm = report->sizeMm[model_->sectionAxis()];
        // Starting with the double extent keeps the division from truncating. An extent of 50 mm
        // at step 250 gives 50 * 250 / 1000 = 12.5 mm, then divided by the millimetres in one
        // display unit.
        return extentMm * step / sliderSteps / core::millimeters(model_->settings().displayUnit());
      },
      [this](int) { return position_->text(); });
  controls->addWidget(slider_, 1);
  connect(slider_, &QSlider::valueChanged, this, [this](int value) {
    // The cast is needed: integer division would give 0 for the steps below 1000. Step 250 becomes
    // fraction 0.25.
    model_->setSectionFraction(static_cast<double>(value) / sliderSteps);
  });

  position_ = new QLabel(this);
  position_->setTextFormat(Qt::PlainText);
  position_->setFont(calloutFont(*position_));
  // A fixed width keeps the slider from changing length as the number beside it gains or loses
  // digits.
  position_->setFixedWidth(positionWidth);
  position_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  controls->addWidget(position_);

  flip_ = new QToolButton(this);
  flip_->setIcon(symbolIcon(Symbol::arrowUpArrowDown));
  flip_->setToolTip(tr("Show the other side"));
  flip_->setAccessibleName(flip_->toolTip());
  controls->addWidget(flip_);
  // The button keeps no checked state; it inverts whatever the model holds at the moment of the
  // click.
  connect(flip_, &QToolButton::clicked, this,
          [this] { model_->setSectionFlipped(!model_->sectionFlipped()); });

  done_ = new QPushButton(tr("Done"), this);
  done_->setAccessibleName(done_->text());
  controls->addWidget(done_);
  connect(done_, &QPushButton::clicked, this, [this] { model_->setTool(ViewerTool::none); });
  // A window shortcut of a hidden widget is off, so Escape reaches only the
  // bar of the tab on show.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  // Goes through the button, so Escape and a click on Done take the same path to ViewerTool::none.
  connect(escape, &QShortcut::activated, done_, &QPushButton::click);

  result_ = new QWidget(this);
  // Read out by screen readers when the cut appears and once it rests.
  markAsNotification(result_);
  auto* result = new QHBoxLayout(result_);
  result->setContentsMargins(0, 0, 0, 0);
  result->setSpacing(14);
  uText_ = resultLabel(result_);
  vText_ = resultLabel(result_);
  areaText_ = resultLabel(result_);
  result->addWidget(uText_);
  result->addWidget(vText_);
  result->addWidget(areaText_);
  openWarning_ = new QWidget(result_);
  auto* warning = new QHBoxLayout(openWarning_);
  warning->setContentsMargins(0, 0, 0, 0);
  warning->setSpacing(4);
  auto* warningIcon = new QLabel(openWarning_);
  // Drawn in device pixels and scaled into a 14 by 14 label, so it stays sharp on dense screens:
  // at a ratio of 2 the pixmap is 28 pixels wide.
  warningIcon->setPixmap(symbolPixmap(Symbol::exclamationmarkTriangle,
                                      static_cast<int>(14 * devicePixelRatioF()), kWarningColor));
  warningIcon->setFixedSize(14, 14);
  warningIcon->setScaledContents(true);
  openWarningText_ = new QLabel(tr("Open outline (holes in the mesh)"), openWarning_);
  openWarningText_->setFont(calloutFont(*openWarningText_));
  useTextColor(openWarningText_, kWarningColor);
  warning->addWidget(warningIcon);
  warning->addWidget(openWarningText_);
  result->addWidget(openWarning_);
  noCut_ = resultLabel(result_);
  noCut_->setText(tr("The plane does not cut the model here."));
  result->addWidget(noCut_);
  result->addStretch(1);
  column->addWidget(result_);

  // The first refresh() is called by hand, since the widgets would otherwise stay unfilled until
  // the model's next change.
  connect(model_, &ViewerModel::changed, this, &SectionBar::refresh);
  refresh();
  guardWheel(this);
}

void SectionBar::refresh() {
  const core::ReportFormatter f{QLocale()};
  const core::DisplayUnit unit = model_->settings().displayUnit();
  axes_->setSelectedIndex(mesh::rawValue(model_->sectionAxis()));
  // While the user holds the handle, the slider leads and the model follows; moving it here would
  // pull it from under the pointer.
  if (!slider_->isSliderDown()) {
    // Without the blocker the rounded step would return as a new fraction: 0.3337 rounds to step
    // 334, which would set 0.334 and request another section.
    const QSignalBlocker block(slider_);
    const double fraction = model_->sectionFraction();
    // A fraction that is not finite shows as step 0, because clamp passes NaN through and lround
    // has no defined result for it.
    slider_->setValue(std::isfinite(fraction)
                          ? static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * sliderSteps))
                          : 0);
  }
  const std::optional<double> position = model_->sectionDisplayPosition();
  position_->setText(position ? f.lengthText(unit, *position) : QStringLiteral("\u2013"));

  // Must follow the update of position_, whose text is what the slider is described with. The
  // blocked signals above mean the slider reports no change itself.
  retellSliderValue(slider_);

  const std::optional<mesh::SectionResult>& r = model_->sectionResult();
  // There is no result before the first section arrives or after the tool is left. During a later
  // computation the model keeps the previous result, so the row stays up.
  if (!r) {
    announce(result_, QString());
    result_->setVisible(false);
    return;
  }
  // A section without segments means the plane misses the model; the noCut_ text then replaces the
  // sizes.
  const bool cuts = r->segmentCount > 0;
  uText_->setVisible(cuts);
  vText_->setVisible(cuts);
  areaText_->setVisible(cuts);
  openWarning_->setVisible(cuts && !r->isClosedOutline);
  noCut_->setVisible(!cuts);
  if (cuts) {
    // Lengths scale with k and the area with its square: with k = 10, a cut 2 by 3 file units wide
    // becomes 20 mm by 30 mm and 600 mm².
    const double k = mesh::millimeters(model_->fileUnit());
    uText_->setText(axisLetter(r->uAxis) + QLatin1Char(' ') + f.lengthText(unit, double{r->width} * k));
    vText_->setText(axisLetter(r->vAxis) + QLatin1Char(' ') + f.lengthText(unit, double{r->height} * k));
    areaText_->setText(QStringLiteral("Area ") + f.areaText(r->area * k * k));
  }
  // Told before the row shows; while it shows, once the cut rests.
  announce(result_, announcedTexts().join(QStringLiteral(", ")));
  result_->setVisible(true);
}

QAbstractButton* SectionBar::axisButton(int axis) const { return axes_->segment(axis); }

QString SectionBar::positionText() const { return position_->text(); }
// Asks whether the row would show if the bar did, so the answer holds even while the bar itself is
// hidden.
bool SectionBar::isResultShown() const { return result_->isVisibleTo(this); }

QStringList SectionBar::resultTexts() const {
  if (!isResultShown() || !uText_->isVisibleTo(this)) return {};
  return {uText_->text(), vText_->text(), areaText_->text()};
}

// Visibility is taken relative to result_, not to the bar, because refresh() calls this before
// showing the row; measured from the bar, a hidden row would make its texts count as hidden too.
QStringList SectionBar::announcedTexts() const {
  if (noCut_->isVisibleTo(result_)) return {noCut_->text()};
  QStringList texts{uText_->text(), vText_->text(), areaText_->text()};
  if (openWarning_->isVisibleTo(result_)) texts << openWarningText_->text();
  return texts;
}

QString SectionBar::announcement() const { return notificationMessage(result_); }

// The check runs up through result_, so a hidden row also hides the warning.
bool SectionBar::isOpenOutlineWarningShown() const { return openWarning_->isVisibleTo(this); }

QString SectionBar::noCutText() const {
  return isResultShown() && noCut_->isVisibleTo(this) ? noCut_->text() : QString();
}

}  // namespace quenlo::app
