/*
 * Lays out the export sheet and keeps its widgets in step with the ExportModel it owns. An edit
 * goes from a widget's signal to a setter of the model; the model's changed() comes back to
 * refresh(), which rewrites the whole sheet from the model and then settles its height. The
 * widgets are thus only a view: what an export uses is read from the model. build() has to run
 * once before refresh(), which uses the widgets without null checks. Closing is decided by whether
 * a conversion runs: a request to close first stops it, and only an idle sheet goes away.
 */
#include "app/convert/export_sheet.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/base/app_settings.h"
#include "app/base/progress_value.h"
#include "app/platform/desktop.h"
#include "app/platform/platform_services.h"
#include "app/platform/sentence_direction.h"
#include "app/viewer/model_document.h"
#include "app/viewer/viewer_model.h"
#include "app/widgets/announcer.h"
#include "app/widgets/form_style.h"
#include "app/widgets/icons.h"
#include "app/widgets/late_click_guard.h"
#include "app/widgets/number_field.h"
#include "app/widgets/picker_name.h"
#include "app/widgets/slider_value.h"
#include "app/widgets/view_style.h"
#include "app/widgets/wheel_guard.h"
#include "core/convert/output_format.h"
#include "render/viewport/screen_fit.h"

namespace quenlo::app {
namespace {

constexpr int fieldWidth = 80;
constexpr int axisWidth = 120;
constexpr int keepValueWidth = 40;

// Passes the length along because a string_view need not end in a null character.
QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Adding the widgets to the layout makes them children of the holder, so hiding or disabling the
// holder takes the whole row with it. The stretch at the end takes the spare width and keeps the
// widgets together at the leading edge.
QWidget* row(QWidget* parent, std::initializer_list<QWidget*> widgets) {
  auto* holder = new QWidget(parent);
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  for (QWidget* widget : widgets) layout->addWidget(widget);
  layout->addStretch(1);
  return holder;
}

}  // namespace

// The order matters: model_ is built in the initializer list because build() connects widgets to
// it, and refresh() is connected and called only after build() has made the widgets. The model
// gets no QObject parent, as it is a member and is destroyed with the sheet.
ExportSheet::ExportSheet(ViewerModel& viewer, ViewerActions& actions, AppSettings& settings,
                         QWidget* window, ExportModel::Services services)
    : QDialog(window), model_(viewer, settings, std::move(services)), actions_(&actions) {
  // The sheet deletes itself once it has closed, so a pointer kept from present() is valid only
  // until then.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  setWindowTitle(tr("Export"));
  // With the width fixed, wrapped labels can only change the height, the one dimension
  // fitToContent() has to settle.
  setFixedWidth(sheetWidth);
  build();
  connect(&model_, &ExportModel::changed, this, &ExportSheet::refresh);
  connect(&settings, &AppSettings::displayUnitChanged, this, &ExportSheet::refresh);
  connect(&settings, &AppSettings::useFileColorsChanged, this, &ExportSheet::refresh);
  // The tab's model is gone: its export was cancelled; the sheet goes too.
  connect(&viewer, &QObject::destroyed, this, [this] { deleteLater(); });
  // Both ways of closing, reject() and the title bar, end in finished(), so showExport is reset in
  // this one place. The actions may be destroyed before the sheet; the QPointer is null then.
  connect(this, &QDialog::finished, this, [this] {
    if (actions_) actions_->setShowExport(false);
  });
  refresh();
}

ExportSheet::~ExportSheet() = default;

// isVisibleTo(this) asks whether the button would show if the sheet did. Plain isVisible() is
// false for both buttons while the sheet itself is hidden.
QPushButton* ExportSheet::closeButton() const { return done_->isVisibleTo(this) ? done_ : close_; }

// The starting values go into the model before the sheet is opened. open() returns at once, so the
// caller gets the sheet while it is still on screen; the sheet belongs to `window` and to its own
// delete-on-close, not to the caller.
ExportSheet* ExportSheet::present(ViewerModel& viewer, ViewerActions& actions,
                                  AppSettings& settings, QWidget* window,
                                  ExportModel::Services services) {
  auto* sheet = new ExportSheet(viewer, actions, settings, window, std::move(services));
  sheet->model().prepareForShow();
  sheet->open();
  // fitToContent() leaves a hidden sheet's place alone, so the first fit to the screen is made
  // here, after open().
  render::fitToScreen(*sheet, render::ScreenPlacement::kept);
  return sheet;
}

// Makes the widgets and their connections but sets none of the model's values; the first refresh()
// does that. Each connection carries an edit one way, from the widget to the model.
void ExportSheet::build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  form_ = new QWidget(this);
  auto* formLayout = new QVBoxLayout(form_);
  formLayout->setContentsMargins(20, 16, 20, 12);
  formLayout->setSpacing(12);
  outer->addWidget(form_);

  // Format.
  auto* formatBox = new QGroupBox(form_);
  auto* formatLayout = new QFormLayout(formatBox);
  format_ = new QComboBox(formatBox);
  // Each entry carries its enum value as item data. Choosing and showing a format both go through
  // that value, so the order of the list can change without touching either.
  for (core::OutputFormat f : core::allOutputFormats)
    format_->addItem(qs(core::displayName(f)), static_cast<int>(f));
  formatLayout->addRow(tr("Format"), format_);
  formLayout->addWidget(formatBox);
  // activated comes only from a choice by the user, never from setCurrentIndex(), so refresh()
  // cannot come back here as an edit.
  connect(format_, &QComboBox::activated, this, [this](int index) {
    model_.setFormat(static_cast<core::OutputFormat>(format_->itemData(index).toInt()));
  });

  // Size.
  auto* sizeBox = new QGroupBox(tr("Size"), form_);
  sizeLayout_ = new QFormLayout(sizeBox);
  byPercent_ = new QRadioButton(tr("By percentage"), sizeBox);
  toSize_ = new QRadioButton(tr("To a size"), sizeBox);
  // The group makes the two buttons exclude each other whatever parent they have; row() gives them
  // a new one.
  auto* modes = new QButtonGroup(sizeBox);
  modes->addButton(byPercent_);
  modes->addButton(toSize_);
  sizeLayout_->addRow(tr("Resize"), row(sizeBox, {byPercent_, toSize_}));
  // clicked, unlike toggled, is not emitted by setChecked(), which is why refresh() can set both
  // radio buttons without blocking their signals.
  connect(byPercent_, &QRadioButton::clicked, this,
          [this] { model_.setSizeMode(ExportModel::SizeMode::percent); });
  connect(toSize_, &QRadioButton::clicked, this,
          [this] { model_.setSizeMode(ExportModel::SizeMode::fit); });

  percent_ = new NumberField(sizeBox);
  percent_->setAccessibleName(tr("Percent"));
  percent_->setFixedWidth(fieldWidth);
  percentRow_ = row(sizeBox, {percent_, new QLabel(QStringLiteral("%"), sizeBox)});
  sizeLayout_->addRow(tr("Scale"), percentRow_);
  connect(percent_, &NumberField::valueEdited, &model_, &ExportModel::setPercent);

  axis_ = new QComboBox(sizeBox);
  axis_->setAccessibleName(tr("Axis"));
  nameByLabel(axis_);
  axis_->setFixedWidth(axisWidth);
  axis_->addItem(tr("Width (X)"), static_cast<int>(mesh::ModelAxis::x));
  axis_->addItem(tr("Depth (Y)"), static_cast<int>(mesh::ModelAxis::y));
  axis_->addItem(tr("Height (Z)"), static_cast<int>(mesh::ModelAxis::z));
  connect(axis_, &QComboBox::activated, this, [this](int index) {
    model_.setFitAxis(static_cast<mesh::ModelAxis>(axis_->itemData(index).toInt()));
  });
  fitValue_ = new NumberField(sizeBox);
  fitValue_->setAccessibleName(tr("Size"));
  fitValue_->setFixedWidth(fieldWidth);
  connect(fitValue_, &NumberField::valueEdited, &model_, &ExportModel::setFitValue);
  fitUnit_ = new QLabel(sizeBox);
  fitRow_ = row(sizeBox, {axis_, fitValue_, fitUnit_});
  sizeLayout_->addRow(tr("Make"), fitRow_);

  newSize_ = new QLabel(sizeBox);
  newSize_->setTextFormat(Qt::PlainText);
  sizeLayout_->addRow(tr("New size"), newSize_);
  unitNote_ = new QLabel(sizeBox);
  unitNote_->setWordWrap(true);
  unitNote_->setFont(captionFont(*unitNote_));
  useSecondaryStyle(unitNote_);
  sizeLayout_->addRow(unitNote_);
  formLayout->addWidget(sizeBox);

  // Options: check boxes and the one labelled row, "Keep", with its caption
  // under it. A column of widgets, not a form: a form's rows that are
  // hidden and shown again may leave a wrapped caption no height.
  auto* optionsBox = new QGroupBox(tr("Options"), form_);
  optionsLayout_ = new QVBoxLayout(optionsBox);
  simplify_ = new QCheckBox(tr("Reduce triangles"), optionsBox);
  optionsLayout_->addWidget(simplify_);
  // toggled also fires when code changes the box, so refresh() blocks the signals of the check
  // boxes while it sets them.
  connect(simplify_, &QCheckBox::toggled, &model_, &ExportModel::setSimplify);
  keepSlider_ = new QSlider(Qt::Horizontal, optionsBox);
  keepSlider_->setRange(1, 19);  // 5 % to 95 % in steps of 5
  // The default page step of 10 would jump across more than half of the 19 positions.
  keepSlider_->setPageStep(1);
  keepSlider_->setAccessibleName(tr("Keep"));
  keepValue_ = new QLabel(optionsBox);
  keepValue_->setFixedWidth(keepValueWidth);
  // Digits of equal width keep the percentage from shifting sideways as the slider moves. The
  // style hint helps the font match if no family of that name is installed.
  QFont digits = keepValue_->font();
  digits.setStyleHint(QFont::Monospace);
  digits.setFamily(QStringLiteral("monospace"));
  keepValue_->setFont(digits);
  keepRow_ = new QWidget(optionsBox);
  auto* keepLayout = new QHBoxLayout(keepRow_);
  keepLayout->setContentsMargins(0, 0, 0, 0);
  auto* keepLabel = new QLabel(tr("Keep"), keepRow_);
  // A form layout would make the label the slider's buddy by itself; in this hand-made row it has
  // to be done here.
  keepLabel->setBuddy(keepSlider_);
  keepLayout->addWidget(keepLabel);
  keepLayout->addWidget(keepSlider_, 1);
  keepLayout->addWidget(keepValue_);
  optionsLayout_->addWidget(keepRow_);
  // Turns a position into a percentage: 1 gives 5, 10 gives 50 and 19 gives 95. refresh() divides
  // by 5 to go back, so the two must change together with the range.
  connect(keepSlider_, &QSlider::valueChanged, this,
          [this](int step) { model_.setKeepPercent(step * 5.0); });
  // Heard: the percentage, and the caption under the slider, which says
  // what it means. Made after the connection above, so a move has reached
  // the caption before it is told.
  describeSliderValue(
      keepSlider_, [](int step) { return step * 5.0; },
      [this](int step) {
        // At position 10 this gives "50%", followed by ". " and the caption if there is one. The
        // caption is asked from the model, not read from the label, which refresh() may not have
        // updated yet.
        const QString value = QString::number(step * 5) + QLatin1Char('%');
        const QString caption = model_.keepCaption(QLocale());
        return caption.isEmpty() ? value : value + QStringLiteral(". ") + caption;
      });
  keepCaption_ = new QLabel(optionsBox);
  keepCaption_->setWordWrap(true);
  keepCaption_->setFont(captionFont(*keepCaption_));
  useSecondaryStyle(keepCaption_);
  optionsLayout_->addWidget(keepCaption_);
  placeOnBed_ = new QCheckBox(tr("Place on the bed (center, bottom at Z = 0)"), optionsBox);
  optionsLayout_->addWidget(placeOnBed_);
  connect(placeOnBed_, &QCheckBox::toggled, &model_, &ExportModel::setPlaceOnBed);
  keepColors_ = new QCheckBox(tr("Keep file colors"), optionsBox);
  optionsLayout_->addWidget(keepColors_);
  connect(keepColors_, &QCheckBox::toggled, &model_, &ExportModel::setKeepColors);
  formLayout->addWidget(optionsBox);

  // Status and buttons.
  auto* status = new QWidget(this);
  auto* statusLayout = new QVBoxLayout(status);
  statusLayout->setContentsMargins(20, 0, 20, 16);
  statusLayout->setSpacing(8);
  progress_ = new QProgressBar(status);
  progress_->setRange(0, kProgressBarMaximum);
  progress_->setTextVisible(false);
  statusLayout->addWidget(progress_);

  // The outcome, read out by screen readers when it appears: the result
  // line or the error.
  outcome_ = new QWidget(status);
  auto* outcomeLayout = new QVBoxLayout(outcome_);
  outcomeLayout->setContentsMargins(0, 0, 0, 0);
  outcomeLayout->setSpacing(8);
  markAsNotification(outcome_);
  statusLayout->addWidget(outcome_);
  resultIcon_ = new QLabel(outcome_);
  resultIcon_->setPixmap(symbolIcon(Symbol::checkmarkCircleFill, kCheckColor).pixmap(16, 16));
  resultText_ = new QLabel(outcome_);
  // The message contains a file name; as plain text, a name with something like "<b>" in it is
  // shown as written and not taken for markup.
  resultText_->setTextFormat(Qt::PlainText);
  keepSentenceDirection(resultText_);
  useTextColor(resultText_, kCheckColor);
  showInFolder_ = new QPushButton(tr("Show in Folder"), outcome_);
  setLinkStyle(showInFolder_);
  // Push buttons in a dialog are auto-default unless told otherwise, and would take Enter over
  // from Export… when focused. The same is turned off for Cancel and Done.
  showInFolder_->setAutoDefault(false);
  connect(showInFolder_, &QPushButton::clicked, this, [this] {
    if (model_.resultURL())
      platformServices().desktop->revealInFolder(QByteArray::fromStdString(model_.resultURL()->string()));
  });
  resultRow_ = row(outcome_, {resultIcon_, resultText_, showInFolder_});
  outcomeLayout->addWidget(resultRow_);

  errorText_ = new QLabel(outcome_);
  errorText_->setTextFormat(Qt::PlainText);
  errorText_->setWordWrap(true);
  errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  keepSentenceDirection(errorText_);
  useTextColor(errorText_, kErrorRed);
  outcomeLayout->addWidget(errorText_);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  close_ = new QPushButton(tr("Cancel"), status);
  close_->setAutoDefault(false);
  // Cancel and Done share one slot; reject() itself tells stopping a conversion from closing the
  // sheet.
  connect(close_, &QPushButton::clicked, this, &ExportSheet::reject);
  // "Done" is a button of its own, named so from the start: the focus goes
  // over to it after a save, and a screen reader never hears the focused
  // button renamed over the result.
  done_ = new QPushButton(tr("Done"), status);
  done_->setAutoDefault(false);
  done_->hide();
  connect(done_, &QPushButton::clicked, this, &ExportSheet::reject);
  export_ = new QPushButton(tr("Export…"), status);
  export_->setDefault(true);
  connect(export_, &QPushButton::clicked, this, [this] { model_.exportModel(this); });
  // Export… comes back where Cancel was as a conversion ends: a click meant
  // for Cancel must not ask for another file.
  exportGuard_ = new LateClickGuard(*export_);
  // refresh() shows just one of Cancel and Done at a time, so the two share one place in the row.
  buttons->addWidget(close_);
  buttons->addWidget(done_);
  buttons->addWidget(export_);
  statusLayout->addLayout(buttons);
  outer->addWidget(status);
  guardWheel(form_);
}

// Writes the model's state into every widget, whatever changed, so it may run at any time and
// repeatedly. Where setting a widget would emit a signal that leads back to a setter, the widget's
// signals are blocked for that line; otherwise the refresh would arrive at the model as an edit by
// the user.
void ExportSheet::refresh() {
  const QLocale locale;
  const bool running = model_.isRunning();
  // Disabling the whole form keeps the choices from being edited while a conversion runs; the
  // status area lies outside it, so Cancel still works.
  form_->setEnabled(!running);

  {
    const QSignalBlocker block(format_);
    format_->setCurrentIndex(format_->findData(static_cast<int>(model_.format())));
  }
  const bool fit = model_.sizeMode() == ExportModel::SizeMode::fit;
  byPercent_->setChecked(!fit);
  toSize_->setChecked(fit);
  // Hiding through the form layout takes the row's label and spacing along, which hiding the field
  // alone would not.
  sizeLayout_->setRowVisible(percentRow_, !fit);
  sizeLayout_->setRowVisible(fitRow_, fit);
  percent_->setValue(model_.percent());
  {
    const QSignalBlocker block(axis_);
    axis_->setCurrentIndex(axis_->findData(static_cast<int>(model_.fitAxis())));
  }
  fitValue_->setValue(model_.fitValue());
  fitUnit_->setText(qs(core::symbol(model_.displayUnit())));
  // The unit beside the field is heard with it.
  if (fitValue_->accessibleDescription() != fitUnit_->text()) fitValue_->setAccessibleDescription(fitUnit_->text());
  newSize_->setText(model_.newSizeText(locale));
  const QString note = model_.unitNote();
  unitNote_->setText(note);
  sizeLayout_->setRowVisible(unitNote_, !note.isEmpty());

  {
    const QSignalBlocker block(simplify_);
    simplify_->setChecked(model_.simplify());
  }
  const bool keepShown = model_.showsKeepSlider();
  keepRow_->setVisible(keepShown);
  keepCaption_->setVisible(keepShown);
  {
    const QSignalBlocker block(keepSlider_);
    // Rounding, not truncating, picks the position: 95 / 5 gives 19, and a value a hair below 95
    // would still give 19 and not 18.
    keepSlider_->setValue(static_cast<int>(std::lround(model_.keepPercent() / 5)));
  }
  // The slider's valueChanged was blocked just above, and the caption can change while the slider
  // stays where it is, so the spoken value is renewed explicitly.
  retellSliderValue(keepSlider_);
  keepValue_->setText(QString::number(std::lround(model_.keepPercent())) + QLatin1Char('%'));
  keepCaption_->setText(model_.keepCaption(locale));
  {
    const QSignalBlocker block(placeOnBed_);
    placeOnBed_->setChecked(model_.placeOnBed());
  }
  {
    const QSignalBlocker block(keepColors_);
    keepColors_->setChecked(model_.keepColors());
  }
  // Only the box is hidden: the model's keepColors stays as it is and shows again when a format
  // that offers it is chosen.
  keepColors_->setVisible(model_.offersKeepColors());

  progress_->setVisible(running);
  progress_->setValue(progressBarValue(model_.progress()));
  // The buttons first, then the outcome: the focus reaches the button that
  // stays before the result is read out.
  const bool done = !running && model_.resultText().has_value();
  // Taken before any button is hidden, since hiding the focused button makes Qt move the focus
  // elsewhere and the comparisons below would miss it.
  QWidget* focus = focusWidget();
  done_->setVisible(done);
  close_->setVisible(!done);
  export_->setVisible(!running);
  // The focus follows the button that takes over: Cancel to Done after a save, Done back to Cancel
  // when the result goes away, and Export… to Cancel as a conversion starts.
  if (focus == close_ && done) done_->setFocus(Qt::OtherFocusReason);
  if (focus == done_ && !done) close_->setFocus(Qt::OtherFocusReason);
  if (focus == export_ && running) close_->setFocus(Qt::OtherFocusReason);
  // Acts only on the step from running to not running. refresh() also runs after each edit in the
  // form, and without sawRunning_ those would set off the guard too.
  if (sawRunning_ && !running) exportGuard_->swapped();
  sawRunning_ = running;
  // Told before it shows, so the screen reader finds the new message.
  announce(outcome_, model_.resultText().value_or(model_.errorText().value_or(QString())));
  // The area is hidden as a whole when there is neither a result nor an error, so it leaves no
  // empty spacing above the buttons.
  outcome_->setVisible(model_.resultText() || model_.errorText());
  resultRow_->setVisible(model_.resultText().has_value());
  resultText_->setText(model_.resultText().value_or(QString()));
  showInFolder_->setVisible(model_.resultURL().has_value());
  errorText_->setVisible(model_.errorText().has_value());
  errorText_->setText(model_.errorText().value_or(QString()));
  export_->setEnabled(model_.canExport());
  // Comes last because the texts and the rows shown above decide the height.
  fitToContent();
}

void ExportSheet::fitToContent() {
  // Rows shown or hidden change a box's size hint only once its layout runs,
  // which Qt leaves to a later turn of the event loop. Run them now, inner
  // layouts before the ones holding them, so the sheet takes its content's
  // height at once, never keeping a blank band or cutting a row off.
  QList<QWidget*> widgets = findChildren<QWidget*>();
  // findChildren() lists a parent before its children, so the reversed list has the children
  // first: a row, then its group box, then the form.
  std::reverse(widgets.begin(), widgets.end());
  for (QWidget* widget : widgets)
    if (widget->layout()) widget->layout()->activate();
  // The sheet's own layout holds all the others and is not among the children's, so it runs
  // separately and last.
  if (layout()) layout()->activate();
  adjustSize();
  // A sheet that grew stays on the screen.
  if (isVisible()) render::fitToScreen(*this, render::ScreenPlacement::kept);
}

// While a conversion runs, this only asks it to stop and the sheet stays open; isRunning() holds
// until the conversion has ended, so closing takes another request after that.
void ExportSheet::reject() {
  // Escape, Cancel and the title bar: stop a running conversion, else close.
  if (model_.isRunning()) {
    model_.cancelExport();
    return;
  }
  QDialog::reject();
}

// Ignoring the event keeps the window open while the conversion stops. When idle, QDialog's
// handler calls reject() for a visible dialog, so this route emits finished() like the buttons do.
void ExportSheet::closeEvent(QCloseEvent* event) {
  if (model_.isRunning()) {
    model_.cancelExport();
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace quenlo::app
