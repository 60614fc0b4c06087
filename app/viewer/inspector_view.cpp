/*
 * Shows the inspector column of one viewer tab and writes its edits back. The constructor builds
 * two stacked pages, a placeholder and the scrolled form, and refresh() picks one and fills the
 * form from InspectorModel::rows(). It runs once at the end of construction and again on
 * ViewerModel::changed. Edits go the other way: a control's handler changes the AppSettings or the
 * model, and the view keeps no copy of the value. Since refresh() also sets the controls, it must
 * do so without setting off their handlers, or showing a value would store it again.
 */
#include "app/viewer/inspector_view.h"

#include <QAction>
#include <QComboBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "app/base/app_settings.h"
#include "app/base/diameter_picker_items.h"
#include "app/platform/clipboard.h"
#include "app/platform/platform_services.h"
#include "app/viewer/inspector_rows_layout.h"
#include "app/viewer/viewer_model.h"
#include "app/widgets/icons.h"
#include "app/widgets/picker_name.h"
#include "app/widgets/segmented_picker.h"
#include "app/widgets/slider_value.h"
#include "app/widgets/view_style.h"
#include "app/widgets/wheel_guard.h"

namespace quenlo::app {
namespace {

// In logical pixels; pixmaps are asked for in device pixels, so a screen with ratio 2 gets 32 for
// the same 16.
constexpr int iconPixels = 16;

QLabel* valueLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  // Plain text keeps anything that looks like markup in a value from being interpreted.
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

QLabel* iconLabel(QWidget* parent, Symbol symbol, const QColor& color) {
  auto* label = new QLabel(parent);
  label->setPixmap(symbolPixmap(symbol, static_cast<int>(iconPixels * parent->devicePixelRatioF()),
                                color));
  label->setFixedSize(iconPixels, iconPixels);
  // The pixmap can be larger than the label on a dense screen; scaling fits it into the fixed
  // size.
  label->setScaledContents(true);
  return label;
}

// "Yes" with a green check, "No" with an orange cross, or "Not checked" in
// the secondary style.
class CheckLabel final : public QWidget {
 public:
  explicit CheckLabel(const QString& name, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // The stretch pushes icon and text to the right edge, in line with the right-aligned value
    // labels of the other rows.
    layout->addStretch(1);
    icon_ = new QLabel(this);
    icon_->setFixedSize(iconPixels, iconPixels);
    icon_->setScaledContents(true);
    text_ = new QLabel(this);
    text_->setTextFormat(Qt::PlainText);
    layout->addWidget(icon_);
    layout->addWidget(text_);
    // The name stays fixed while set() puts the result into the accessible description.
    setAccessibleName(name);
  }

  void set(CheckResult result) {
    const int pixels = static_cast<int>(iconPixels * devicePixelRatioF());
    // The pixmap of an earlier result stays in the label, so it has to be hidden when there is no
    // result.
    icon_->setVisible(result != CheckResult::notChecked);
    switch (result) {
      case CheckResult::yes:
        icon_->setPixmap(symbolPixmap(Symbol::checkmarkCircleFill, pixels, kCheckColor));
        text_->setText(tr("Yes"));
        // Brings back the normal colours after an earlier "Not checked" gave the label the
        // secondary style.
        text_->setPalette(palette());
        break;
      case CheckResult::no:
        icon_->setPixmap(symbolPixmap(Symbol::xmarkCircleFill, pixels, kWarningColor));
        text_->setText(tr("No"));
        text_->setPalette(palette());
        break;
      case CheckResult::notChecked:
        text_->setText(tr("Not checked"));
        useSecondaryStyle(text_);
        break;
    }
    // The text just set serves as the description, so the two agree; an unchanged result is not
    // set again.
    if (accessibleDescription() != text_->text()) setAccessibleDescription(text_->text());
  }

  QString text() const { return text_->text(); }

 private:
  QLabel* icon_ = nullptr;
  QLabel* text_ = nullptr;
};

// A section: a group box whose column holds the rows (InspectorRowsLayout)
// and, below them, the section's notes.
QGroupBox* section(const QString& title, QWidget* parent, InspectorRowsLayout** rows, QVBoxLayout** column) {
  // Both out parameters are set on each call. The rows layout is made without a parent and gets
  // the box as its parent widget when it joins the column, which buildForm() relies on when it
  // asks the layout for its box.
  auto* box = new QGroupBox(title, parent);
  *column = new QVBoxLayout(box);
  *rows = new InspectorRowsLayout;
  (*column)->addLayout(*rows);
  return box;
}

}  // namespace

InspectorView::InspectorView(ViewerModel& model, AppSettings& settings, QWidget* parent)
    : QWidget(parent), model_(&model), settings_(&settings) {
  setMinimumWidth(minimumWidth);
  setMaximumWidth(maximumWidth);
  setAccessibleName(tr("Inspector"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  stack_ = new QStackedWidget(this);
  layout->addWidget(stack_);

  // "No Model".
  placeholder_ = new QWidget(stack_);
  auto* empty = new QVBoxLayout(placeholder_);
  empty->addStretch(1);
  auto* emptyIcon = new QLabel(placeholder_);
  emptyIcon->setPixmap(symbolPixmap(Symbol::cubeTransparent,
                                    static_cast<int>(40 * devicePixelRatioF()),
                                    secondaryTextColor(*this)));
  emptyIcon->setFixedSize(40, 40);
  emptyIcon->setScaledContents(true);
  auto* emptyTitle = new QLabel(tr("No Model"), placeholder_);
  QFont titleFont = emptyTitle->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  titleFont.setWeight(QFont::DemiBold);
  emptyTitle->setFont(titleFont);
  useSecondaryStyle(emptyTitle);
  empty->addWidget(emptyIcon, 0, Qt::AlignHCenter);
  empty->addWidget(emptyTitle, 0, Qt::AlignHCenter);
  empty->addStretch(1);
  // The order of the two addWidget calls fixes the page numbers: the placeholder is 0 and the form
  // is 1, as refresh() selects them.
  stack_->addWidget(placeholder_);

  scroll_ = new QScrollArea(stack_);
  // Keeps the scroll area itself from being a stop of its own in the Tab order.
  scroll_->setFocusPolicy(Qt::NoFocus);
  // The form takes the width of the viewport. With the horizontal scroll bar off, nothing wider
  // could be reached, so narrow columns depend on the rows folding.
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The form has to exist before the lines below walk its children, and before refresh() writes
  // into its labels.
  scroll_->setWidget(buildForm());
  guardWheel(scroll_->widget());
  // The scroll area brings a control into view only when Tab moves the
  // focus within it; the window's own Tab order, and the window coming back
  // to the front, hand the focus over from outside.
  for (QWidget* child : scroll_->widget()->findChildren<QWidget*>())
    if (child->focusPolicy() != Qt::NoFocus) child->installEventFilter(this);
  stack_->addWidget(scroll_);

  // This is the view's only connection that leads to refresh(); the AppSettings object is not
  // watched here.
  connect(model_, &ViewerModel::changed, this, &InspectorView::refresh);
  refreshDefaultsButton();
  // Fills the column at once, without waiting for the model's first change.
  refresh();
}

QWidget* InspectorView::buildForm() {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(10);

  // Size.
  QVBoxLayout* sectionColumn = nullptr;
  column->addWidget(section(tr("Size"), content, &sizeForm_, &sectionColumn));
  // The group box that section() made, so the row widgets start out as its children.
  QWidget* box = sizeForm_->parentWidget();
  units_ = new SegmentedPicker(tr("Show in"), box);
  const std::pair<QString, core::DisplayUnit> unitSegments[] = {{tr("mm"), core::DisplayUnit::millimeter},
                                                                {tr("inches"), core::DisplayUnit::inch}};
  // The segment order counts: 0 is millimeters and 1 is inches, here and in the handler below, in
  // refresh() and in unitButton().
  for (const auto& [title, unit] : unitSegments) units_->addSegment(title)->setText(title);
  connect(units_, &SegmentedPicker::activated, this, [this](int index) {
    settings_->setDisplayUnit(index == 1 ? core::DisplayUnit::inch : core::DisplayUnit::millimeter);
  });
  sizeForm_->addRow(tr("Show in"), units_);
  width_ = valueLabel(box);
  depth_ = valueLabel(box);
  height_ = valueLabel(box);
  sizeForm_->addRow(tr("Width (X)"), width_);
  sizeForm_->addRow(tr("Depth (Y)"), depth_);
  sizeForm_->addRow(tr("Height (Z)"), height_);
  // The row has one field holding both the fixed value and the picker; refresh() shows exactly one
  // of them, and the row itself stays.
  fileUnitField_ = new QWidget(box);
  auto* fileUnitLayout = new QHBoxLayout(fileUnitField_);
  fileUnitLayout->setContentsMargins(0, 0, 0, 0);
  fileUnitValue_ = valueLabel(fileUnitField_);
  fileUnitPicker_ = new QComboBox(fileUnitField_);
  // The unit travels as the item's data, so the handler and refresh() do not depend on the order
  // of the entries.
  for (mesh::LengthUnit unit : InspectorModel::pickerUnits)
    fileUnitPicker_->addItem(InspectorModel::unitName(unit), static_cast<int>(unit));
  fileUnitPicker_->setToolTip(tr(InspectorModel::fileUnitsHelp));
  fileUnitPicker_->setAccessibleName(tr("File units"));
  fileUnitPicker_->setAccessibleDescription(tr(InspectorModel::fileUnitsHelp));
  // Its row's label is its container's: named by it, heard with its choice.
  nameByLabel(fileUnitPicker_);
  fileUnitLayout->addWidget(fileUnitValue_);
  fileUnitLayout->addWidget(fileUnitPicker_, 1);
  sizeForm_->addRow(tr("File units"), fileUnitField_);
  // activated comes only from a choice by the user, not from setCurrentIndex().
  connect(fileUnitPicker_, &QComboBox::activated, this, [this](int index) {
    model_->setFileUnit(static_cast<mesh::LengthUnit>(fileUnitPicker_->itemData(index).toInt()));
  });

  // Print Estimate.
  column->addWidget(section(tr("Print Estimate"), content, &estimateForm_, &sectionColumn));
  box = estimateForm_->parentWidget();
  volume_ = valueLabel(box);
  area_ = valueLabel(box);
  estimateForm_->addRow(tr("Volume"), volume_);
  estimateForm_->addRow(tr("Surface area"), area_);
  materialPicker_ = new QComboBox(box);
  for (mesh::FilamentMaterial material : mesh::allFilamentMaterials)
    materialPicker_->addItem(QString::fromLatin1(mesh::label(material)), static_cast<int>(material));
  materialPicker_->setAccessibleName(tr("Material"));
  estimateForm_->addRow(tr("Material"), materialPicker_);
  // The settings are stored as a whole, so the handler takes a copy, changes one field and writes
  // it back; the other fields keep their values.
  connect(materialPicker_, &QComboBox::activated, this, [this](int index) {
    core::FilamentSettings f = settings_->filament();
    f.material = static_cast<mesh::FilamentMaterial>(materialPicker_->itemData(index).toInt());
    settings_->setFilament(f);
  });
  diameterPicker_ = new QComboBox(box);
  // The item's data is the diameter itself, which refresh() later compares with the stored one.
  for (const DiameterPickerItem& item : diameterPickerItems)
    diameterPicker_->addItem(QString::fromLatin1(item.label), item.diameterMm);
  diameterPicker_->setAccessibleName(tr("Diameter"));
  estimateForm_->addRow(tr("Diameter"), diameterPicker_);
  connect(diameterPicker_, &QComboBox::activated, this, [this](int index) {
    core::FilamentSettings f = settings_->filament();
    f.diameterMm = diameterPicker_->itemData(index).toDouble();
    settings_->setFilament(f);
  });
  auto* infill = new QWidget(box);
  auto* infillLayout = new QHBoxLayout(infill);
  infillLayout->setContentsMargins(0, 0, 0, 0);
  infillSlider_ = new QSlider(Qt::Horizontal, infill);
  // One step is 5 %, so 0 to 20 covers 0 to 100 % and a page step of 2 moves by 10 %.
  infillSlider_->setRange(0, 20);
  infillSlider_->setPageStep(2);
  infillSlider_->setAccessibleName(tr("Infill"));
  // Describes the value as a percentage instead of a bare position: step 7 reads as 35 and "35%".
  describeSliderValue(
      infillSlider_, [](int step) { return static_cast<double>(InspectorModel::infillPercent(step)); },
      [](int step) { return InspectorModel::infillText(InspectorModel::infillPercent(step)); });
  infillLabel_ = new QLabel(infill);
  // A fixed width keeps the slider from changing its length as the text goes from "5%" to "100%".
  infillLabel_->setFixedWidth(infillLabelWidth);
  infillLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  infillLayout->addWidget(infillSlider_, 1);
  infillLayout->addWidget(infillLabel_);
  estimateForm_->addRow(tr("Infill"), infill);
  // Unlike activated, valueChanged also follows setValue(), so refresh() must block the slider's
  // signals.
  connect(infillSlider_, &QSlider::valueChanged, this, &InspectorView::infillMoved);
  filament_ = valueLabel(box);
  estimateForm_->addRow(tr("Filament"), filament_);
  auto* price = new QWidget(box);
  auto* priceLayout = new QHBoxLayout(price);
  priceLayout->setContentsMargins(0, 0, 0, 0);
  priceLayout->setSpacing(4);
  priceField_ = new QLineEdit(price);
  priceField_->setFixedWidth(priceFieldWidth);
  priceField_->setAlignment(Qt::AlignRight);
  priceField_->setAccessibleName(tr("Price per kg"));
  currency_ = new QLabel(price);
  currency_->setTextFormat(Qt::PlainText);
  useSecondaryStyle(currency_);
  priceLayout->addStretch(1);
  priceLayout->addWidget(priceField_);
  priceLayout->addWidget(currency_);
  estimateForm_->addRow(tr("Price per kg"), price);
  // textEdited comes only from typing, so the setText() calls here and in refresh() do not lead
  // back into priceEdited().
  connect(priceField_, &QLineEdit::textEdited, this, &InspectorView::priceEdited);
  // Leaving the field or pressing Return shows the stored price again. Text that could not be read
  // is replaced by the last valid price, and "19.50" becomes "19.5".
  connect(priceField_, &QLineEdit::editingFinished, this, [this] {
    priceField_->setText(InspectorModel::priceText(settings_->filament().pricePerKg, QLocale()));
  });
  cost_ = valueLabel(box);
  estimateForm_->addRow(tr("Filament cost"), cost_);
  // The footer belongs to the outer column, below the group box and not inside it.
  auto* footer = new QLabel(tr(InspectorModel::estimateFooter), content);
  footer->setWordWrap(true);
  footer->setFont(captionFont(*footer));
  useSecondaryStyle(footer);
  column->addWidget(footer);

  // Mesh.
  QGroupBox* meshBox = section(tr("Mesh"), content, &meshForm_, &sectionColumn);
  column->addWidget(meshBox);
  format_ = valueLabel(meshBox);
  triangles_ = valueLabel(meshBox);
  objects_ = valueLabel(meshBox);
  watertight_ = new CheckLabel(tr("Watertight"), meshBox);
  normals_ = new CheckLabel(tr("Normals consistent"), meshBox);
  meshForm_->addRow(tr("Format"), format_);
  meshForm_->addRow(tr("Triangles"), triangles_);
  meshForm_->addRow(tr("Objects"), objects_);
  meshForm_->addRow(tr("Watertight"), watertight_);
  meshForm_->addRow(tr("Normals consistent"), normals_);
  simplifiedNote_ = new QLabel(meshBox);
  simplifiedNote_->setWordWrap(true);
  simplifiedNote_->setTextFormat(Qt::PlainText);
  simplifiedNote_->setFont(captionFont(*simplifiedNote_));
  useSecondaryStyle(simplifiedNote_);
  // sectionColumn was set anew by each section() call and now points to the Mesh box's column,
  // below its rows.
  sectionColumn->addWidget(simplifiedNote_);
  // This container holds nothing but warning rows, so a row's position in warnings_ equals its
  // index in InspectorRows::warnings.
  auto* warnings = new QWidget(meshBox);
  warnings_ = new QVBoxLayout(warnings);
  warnings_->setContentsMargins(0, 0, 0, 0);
  sectionColumn->addWidget(warnings);

  // The buttons.
  auto* buttons = new QWidget(content);
  auto* buttonLayout = new QVBoxLayout(buttons);
  buttonLayout->setContentsMargins(0, 0, 0, 0);
  copyButton_ = new QPushButton(symbolIcon(Symbol::docOnDoc), tr("Copy Print Report"), buttons);
  copyButton_->setAccessibleName(copyButton_->text());
  defaultsButton_ = new QPushButton(symbolIcon(Symbol::gearshape), tr("Filament Defaults…"), buttons);
  defaultsButton_->setAccessibleName(defaultsButton_->text());
  buttonLayout->addWidget(copyButton_);
  buttonLayout->addWidget(defaultsButton_);
  column->addWidget(buttons);
  column->addStretch(1);
  connect(copyButton_, &QPushButton::clicked, this, &InspectorView::copyPrintReport);
  // The button runs the shared command, so it has no action of its own and follows the command's
  // enabled state.
  connect(defaultsButton_, &QPushButton::clicked, this, [this] {
    if (settingsCommand_ && settingsCommand_->isEnabled()) settingsCommand_->trigger();
  });
  return content;
}

void InspectorView::setSettingsCommand(QAction* command) {
  // Drops what the previous command had connected to this view, so a replaced command no longer
  // updates the button, and passing the same command twice leaves one connection. A null command
  // leaves the button disabled.
  if (settingsCommand_) disconnect(settingsCommand_, nullptr, this, nullptr);
  settingsCommand_ = command;
  if (command) connect(command, &QAction::changed, this, &InspectorView::refreshDefaultsButton);
  refreshDefaultsButton();
}

void InspectorView::refreshDefaultsButton() {
  defaultsButton_->setEnabled(settingsCommand_ && settingsCommand_->isEnabled());
}

void InspectorView::copyPrintReport() {
  const std::optional<core::PrintReport> report = model_->printReport();
  // Without a report nothing is copied and no confirmation appears, so the clipboard keeps what it
  // had.
  if (!report) return;
  platformServices().clipboard->setText(report->reportText(settings_->displayUnit(), QLocale()));
  model_->confirm(tr("Print report copied"));
}

void InspectorView::revealReadInPart() {
  // refresh() empties the list along with showing the placeholder, so the indices used below
  // belong to the rows now in warnings_.
  if (readInPart_.isEmpty() || isShowingPlaceholder()) return;
  // A column that has just come up is laid out first.
  layout()->activate();
  // Scrolling goes by the widgets' positions, which are out of date until the pending layout has
  // run, first the view's and then the form's.
  scroll_->widget()->layout()->activate();
  QWidget* first = warnings_->itemAt(static_cast<int>(readInPart_.first()))->widget();
  QWidget* last = warnings_->itemAt(static_cast<int>(readInPart_.last()))->widget();
  if (!first || !last) return;
  // The last row is brought into view before the first, so when the column is too short for both,
  // the first one wins. With indices 2 and 4, the scroll ends at row 2.
  scroll_->ensureWidgetVisible(last, 0);
  scroll_->ensureWidgetVisible(first, 0);
}

// The constructor installs this filter on widgets only, which the cast below relies on. The event
// is passed on to the base class, so the control still gets its focus.
bool InspectorView::eventFilter(QObject* watched, QEvent* event) {
  // A click lands on what is in view already.
  if (event->type() == QEvent::FocusIn && static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason)
    scroll_->ensureWidgetVisible(static_cast<QWidget*>(watched), 0);
  return QWidget::eventFilter(watched, event);
}

void InspectorView::priceEdited(const QString& text) {
  const std::optional<double> price = InspectorModel::parsePrice(text, QLocale());
  // Text that is not a price yet, such as an empty field, leaves the stored price alone while the
  // user goes on typing.
  if (!price) return;
  core::FilamentSettings f = settings_->filament();
  // Typing on from "19.5" to "19.50" means the same price and stores nothing.
  if (f.pricePerKg == *price) return;
  f.pricePerKg = *price;
  settings_->setFilament(f);
}

// The slider knows only steps of 5 %, so the first move replaces a value in between: from a stored
// 37, shown at position 7, one step up stores 40.
void InspectorView::infillMoved(int position) {
  core::FilamentSettings f = settings_->filament();
  const int64_t percent = InspectorModel::infillPercent(position);
  if (f.infillPercent == percent) return;
  f.infillPercent = percent;
  // The setter stores the JSON under "filamentSettings" at once.
  settings_->setFilament(f);
}

void InspectorView::refresh() {
  const QLocale locale;
  const std::optional<InspectorRows> rows = InspectorModel::rows(*model_, *settings_, locale);
  stack_->setCurrentIndex(rows ? 1 : 0);
  // Cleared together with the form, so revealReadInPart() has no stale indices. The form's labels
  // keep their old texts behind the placeholder.
  readInPart_ = rows ? rows->readInPart : QList<qsizetype>();
  if (!rows) return;

  const core::DisplayUnit unit = settings_->displayUnit();
  units_->setSelectedIndex(unit == core::DisplayUnit::inch ? 1 : 0);
  width_->setText(rows->width);
  depth_->setText(rows->depth);
  height_->setText(rows->height);
  fileUnitValue_->setVisible(rows->fileUnitValue.has_value());
  fileUnitPicker_->setVisible(!rows->fileUnitValue);
  if (rows->fileUnitValue) fileUnitValue_->setText(*rows->fileUnitValue);
  {
    const QSignalBlocker block(fileUnitPicker_);
    // findData() gives -1 for a unit the picker does not offer, such as microns, which leaves it
    // without a selection.
    fileUnitPicker_->setCurrentIndex(fileUnitPicker_->findData(static_cast<int>(model_->fileUnit())));
  }

  const core::FilamentSettings& f = settings_->filament();
  volume_->setText(rows->volume);
  area_->setText(rows->surfaceArea);
  {
    const QSignalBlocker block(materialPicker_);
    materialPicker_->setCurrentIndex(materialPicker_->findData(static_cast<int>(f.material)));
  }
  {
    const QSignalBlocker block(diameterPicker_);
    // The match is exact, and a stored diameter that none of the items has leaves -1, so the
    // picker shows no selection instead of a wrong one.
    int index = -1;
    for (int i = 0; i < diameterPicker_->count(); ++i)
      if (diameterPicker_->itemData(i).toDouble() == f.diameterMm) index = i;
    diameterPicker_->setCurrentIndex(index);
  }
  {
    // Without the blocker, showing a value would change it: a stored 37 sets position 7, and
    // infillMoved() would write 35 over it.
    const QSignalBlocker block(infillSlider_);
    // While the user holds the handle its position is left alone, so a refresh in the middle of a
    // drag does not move it.
    if (!infillSlider_->isSliderDown())
      infillSlider_->setValue(InspectorModel::infillSliderPosition(f.infillPercent));
  }
  retellSliderValue(infillSlider_);
  // The label shows the stored percentage and not the slider's, so 37 reads as "37%" although the
  // handle stands at 35.
  infillLabel_->setText(InspectorModel::infillText(f.infillPercent));
  filament_->setText(rows->filament);
  // The text being typed stays while it means the stored price.
  const std::optional<double> typed = InspectorModel::parsePrice(priceField_->text(), locale);
  if (!priceField_->hasFocus() || typed != f.pricePerKg)
    priceField_->setText(InspectorModel::priceText(f.pricePerKg, locale));
  currency_->setText(f.currencyCode);
  // The whole row goes, title included, when there is no cost; the label then keeps its old text
  // unseen.
  estimateForm_->setRowVisible(cost_, rows->cost.has_value());
  if (rows->cost) cost_->setText(*rows->cost);

  format_->setText(rows->format);
  triangles_->setText(rows->triangles);
  meshForm_->setRowVisible(objects_, rows->objects.has_value());
  if (rows->objects) objects_->setText(*rows->objects);
  // The casts hold because buildForm() makes both of these widgets as CheckLabel.
  static_cast<CheckLabel*>(watertight_)->set(rows->watertight);
  static_cast<CheckLabel*>(normals_)->set(rows->normalsConsistent);
  simplifiedNote_->setVisible(rows->simplifiedNote.has_value());
  if (rows->simplifiedNote) simplifiedNote_->setText(*rows->simplifiedNote);

  // The rows are rebuilt only when a text differs, so other refreshes leave the existing labels in
  // place.
  if (warningTexts() != rows->warnings) {
    while (QLayoutItem* item = warnings_->takeAt(0)) {
      // Taking an item out of a layout frees neither the item nor its widget, so both are deleted;
      // the widget goes first because it is reached through the item. Its icon and text label go
      // with it.
      delete item->widget();
      delete item;
    }
    for (const QString& text : rows->warnings) {
      auto* row = new QWidget;
      auto* rowLayout = new QHBoxLayout(row);
      rowLayout->setContentsMargins(0, 0, 0, 0);
      rowLayout->setSpacing(6);
      rowLayout->addWidget(iconLabel(row, Symbol::exclamationmarkTriangle, kWarningColor), 0,
                           Qt::AlignTop);
      auto* label = new QLabel(text, row);
      // The name tells the text label from the icon label beside it, which is a QLabel too;
      // warningLabels() searches for it.
      label->setObjectName(QStringLiteral("warning"));
      label->setTextFormat(Qt::PlainText);
      label->setWordWrap(true);
      label->setFont(calloutFont(*label));
      useTextColor(label, kWarningColor);
      rowLayout->addWidget(label, 1);
      warnings_->addWidget(row);
    }
  }
}

// Reads the texts back from the labels, in row order, so refresh() compares with what is on screen
// and needs no separate copy.
QStringList InspectorView::warningTexts() const {
  QStringList texts;
  for (const QLabel* label : warningLabels()) texts << label->text();
  return texts;
}

QList<QLabel*> InspectorView::warningLabels() const {
  QList<QLabel*> labels;
  for (int i = 0; i < warnings_->count(); ++i)
    if (QWidget* row = warnings_->itemAt(i)->widget())
      if (auto* label = row->findChild<QLabel*>(QStringLiteral("warning"))) labels << label;
  return labels;
}

bool InspectorView::isShowingPlaceholder() const { return stack_->currentWidget() == placeholder_; }

// Gives the widget that was passed to addRow() for the row, since isRowShown() looks the row up by
// it. For the file units that is the container, not the value label or the picker.
QWidget* InspectorView::field(Row row) const {
  switch (row) {
    case Row::width: return width_;
    case Row::depth: return depth_;
    case Row::height: return height_;
    case Row::fileUnits: return fileUnitField_;
    case Row::volume: return volume_;
    case Row::surfaceArea: return area_;
    case Row::filament: return filament_;
    case Row::cost: return cost_;
    case Row::format: return format_;
    case Row::triangles: return triangles_;
    case Row::objects: return objects_;
    case Row::watertight: return watertight_;
    case Row::normalsConsistent: return normals_;
  }
  return nullptr;
}

QString InspectorView::rowText(Row row) const {
  QWidget* w = field(row);
  if (row == Row::watertight || row == Row::normalsConsistent)
    return static_cast<CheckLabel*>(w)->text();
  // isVisibleTo() disregards whether the view itself is shown, so the choice between the fixed
  // value and the picker also works before the window appears.
  if (row == Row::fileUnits)
    return fileUnitValue_->isVisibleTo(this) ? fileUnitValue_->text() : fileUnitPicker_->currentText();
  // The remaining rows were made by valueLabel(), so the cast to QLabel holds; a new row with
  // another kind of widget needs its own branch above.
  return static_cast<QLabel*>(w)->text();
}

bool InspectorView::isRowShown(Row row) const {
  QWidget* w = field(row);
  // Picks the section by comparing enum values, so Row has to list the size rows first, up to
  // fileUnits, then the estimate rows up to cost, then the mesh rows. A row added out of order
  // would be looked up in the wrong layout and reported as not shown.
  InspectorRowsLayout* form = row <= Row::fileUnits ? sizeForm_ : row <= Row::cost ? estimateForm_ : meshForm_;
  return !isShowingPlaceholder() && form->isRowVisible(w);
}

QAbstractButton* InspectorView::unitButton(core::DisplayUnit unit) const {
  return units_->segment(unit == core::DisplayUnit::inch ? 1 : 0);
}

}  // namespace quenlo::app
