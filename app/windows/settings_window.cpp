/*
 * Builds the form that edits the application settings and keeps the two in step. The constructor
 * makes the sections, whose handlers write each change straight to the shared settings object,
 * then fills the controls and connects the settings' change signals to showDisplaySettings and
 * showFilamentSettings. Those two read the settings back into the controls without setting off the
 * handlers, so a refresh is not taken for an edit. The automatic update choice belongs to the
 * updater instead and is read again at each show. The free functions before the constructor
 * convert prices, labels and currency lists and need no window.
 */
#include "app/windows/settings_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QKeyEvent>
#include <QScrollArea>
#include <QShowEvent>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

#include "app/base/app_settings.h"
#include "app/base/color_choices.h"
#include "app/base/diameter_picker_items.h"
#include "app/widgets/icons.h"
#include "app/widgets/secondary_text.h"
#include "app/widgets/wheel_guard.h"
#include "app/windows/update_controller.h"
#include "core/report/display_unit.h"
#include "core/report/filament_settings.h"
#include "mesh/geometry/filament_estimate.h"
#include "render/viewport/screen_fit.h"
#include "render/viewport/window_role.h"

namespace quenlo::app {

namespace {

// The picker lists the codes in this order. The array size must match the list: a larger one would
// leave null pointers at the end, which settingsCurrencyCodes would turn into empty entries.
constexpr std::array<const char*, 26> kCurrencyCodes = {
    "USD", "EUR", "GBP", "CAD", "AUD", "JPY", "CNY", "INR", "BRL", "MXN", "IDR", "KRW", "CHF",
    "SEK", "NOK", "DKK", "PLN", "CZK", "SGD", "MYR", "THB", "PHP", "VND", "TRY", "ZAR", "NZD"};

// Every unit but inch gets the millimeter label, so a further unit in allDisplayUnits needs its
// own case here.
QString unitLabel(core::DisplayUnit unit) {
  return unit == core::DisplayUnit::inch ? SettingsWindow::tr("Inches")
                                         : SettingsWindow::tr("Millimeters");
}

// Returns the box and hands its layout back through `form`. The box has no parent yet; it gets one
// when the constructor adds it to the sections' layout.
QGroupBox* section(const QString& title, QFormLayout*& form) {
  auto* box = new QGroupBox(title);
  form = new QFormLayout(box);
  // Fields stretch to the width of the form unless their size policy is Fixed, which is how the
  // infill box and the Check Now button stay small.
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return box;
}

// Selects the item whose data equals value, without signalling.
void selectData(QComboBox* picker, const QVariant& value) {
  const QSignalBlocker blocker(picker);
  // A value that no item holds gives index -1, which leaves the picker with nothing selected
  // rather than a wrong choice.
  picker->setCurrentIndex(picker->findData(value));
}

}  // namespace

QStringList settingsCurrencyCodes(const QString& current) {
  QStringList codes;
  codes.reserve(static_cast<qsizetype>(kCurrencyCodes.size()) + 1);
  for (const char* code : kCurrencyCodes) codes.push_back(QString::fromLatin1(code));
  // The comparison is case-sensitive, so "usd" goes in front of the fixed "USD" as a 27th entry.
  // The stored code is thus in the list whatever it is, and showFilamentSettings can select it.
  if (!codes.contains(current)) codes.prepend(current);
  return codes;
}

QString updateSourceText(const QUrl& productPage) {
  const QString host = productPage.host();
  return SettingsWindow::tr("Updates are checked from %1.")
      .arg(host.isEmpty() ? SettingsWindow::tr("the website") : host);
}

// Formats with two digits, then trims: 19.50 becomes "19.5", and 20.00 becomes "20." and then
// "20". Zeros are cut only when a decimal point is present, and the cutting stops at the point, so
// the zeros of 100 stay.
QString priceText(double price) {
  QString text = QLocale().toString(price, 'f', 2);
  const QString point = QLocale().decimalPoint();
  if (text.contains(point)) {
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(point)) text.chop(point.size());
  }
  return text;
}

int SettingsWindow::snappedInfill(int percent) {
  // Clamping comes first so that the sum below can neither overflow nor be negative, where integer
  // division would round toward zero. Adding 2 before dividing by 5 rounds to the nearest step: 97
  // gives 99 / 5 = 19, so 95, and 98 gives 100 / 5 = 20, so 100.
  const int clamped = std::clamp(percent, 0, 100);
  return (clamped + infillStep / 2) / infillStep * infillStep;
}

std::optional<double> parsePrice(const QString& text) {
  bool ok = false;
  const double value = QLocale().toDouble(text.trimmed(), &ok);
  // The finite test is needed because QLocale also reads words such as "inf" and "nan" as numbers.
  if (!ok || !std::isfinite(value) || value < 0) return std::nullopt;
  // Rounds to whole hundredths: 19.999 becomes 1999.9, then 2000, then 20.
  return std::round(value * 100) / 100;
}

SettingsWindow::SettingsWindow(AppSettings& settings, UpdateController* updater,
                               const QUrl& productPage, QWidget* parent)
    : QWidget(parent, Qt::Window), settings_(settings), updater_(updater) {
  setWindowTitle(tr("Settings"));
  render::exposeAsWindow(this);
  // The window has no menu bar of its own; File › Close's key still closes it.
  auto* closeKey = new QShortcut(QKeySequence::Close, this);
  connect(closeKey, &QShortcut::activated, this, &QWidget::close);
  // The sections scroll when the screen is too small for the whole form.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // A scroll area accepts focus by default and would be an extra, empty stop in the Tab order.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* sections = new QWidget(scroll);
  auto* layout = new QVBoxLayout(sections);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(14);
  layout->addWidget(buildDisplaySection());
  layout->addWidget(buildFilamentSection());
  layout->addWidget(buildUpdatesSection(productPage));
  // Takes up spare height, so the sections stay together at the top of a tall window.
  layout->addStretch(1);
  // The scroll area takes ownership of the widget here. Qt asks for the widget's layout to be in
  // place before this call.
  scroll->setWidget(sections);
  outer->addWidget(scroll);
  // Controls store their value at once, so without the guard a wheel turn meant to scroll the form
  // could change a setting under the pointer.
  guardWheel(this);

  // Both calls use the control pointers unchecked, so they must come after the sections are built.
  showDisplaySettings();
  showFilamentSettings();
  for (auto signal : {&AppSettings::displayUnitChanged, &AppSettings::modelColorChanged,
                      &AppSettings::backgroundChanged, &AppSettings::showGridChanged,
                      &AppSettings::showAxesChanged, &AppSettings::useFileColorsChanged}) {
    // One slot serves all these signals and refreshes the whole section. The list in the loop
    // compiles only while the signals have the same signature.
    connect(&settings_, signal, this, &SettingsWindow::showDisplaySettings);
  }
  connect(&settings_, &AppSettings::filamentChanged, this, &SettingsWindow::showFilamentSettings);

  // The form's size, or more when the fonts of this desktop need it: no
  // control is ever cut off.
  const QSize needed = sections->sizeHint();
  // Width and height are chosen separately: a form that needs 600 by 500 opens at 600 by 560.
  resize(std::max(formWidth, needed.width()), std::max(formHeight, needed.height()));
}

QWidget* SettingsWindow::buildDisplaySection() {
  QFormLayout* form = nullptr;
  QGroupBox* box = section(tr("Display"), form);

  units_ = new QComboBox;
  for (core::DisplayUnit unit : core::allDisplayUnits) {
    // The enum value travels as item data, so handlers and selectData do not depend on the order
    // of the items.
    units_->addItem(unitLabel(unit), static_cast<int>(unit));
  }
  // `activated` comes from a user's choice only, not from setCurrentIndex, so filling the picker
  // stores nothing.
  connect(units_, &QComboBox::activated, this, [this](int index) {
    settings_.setDisplayUnit(static_cast<core::DisplayUnit>(units_->itemData(index).toInt()));
  });
  form->addRow(tr("Units"), units_);

  modelColor_ = new QComboBox;
  for (ModelColorChoice choice : kAllModelColors) {
    modelColor_->addItem(symbolIcon(Symbol::circleFill, color(choice)), label(choice),
                         static_cast<int>(choice));
  }
  connect(modelColor_, &QComboBox::activated, this, [this](int index) {
    settings_.setModelColor(static_cast<ModelColorChoice>(modelColor_->itemData(index).toInt()));
  });
  form->addRow(tr("Model color"), modelColor_);

  fileColors_ = new QCheckBox(tr("Use colors stored in the file (3MF, OBJ, PLY)"));
  connect(fileColors_, &QCheckBox::toggled, this,
          [this](bool on) { settings_.setUseFileColors(on); });
  form->addRow(fileColors_);

  background_ = new QComboBox;
  for (BackgroundChoice choice : kAllBackgrounds) {
    background_->addItem(label(choice), static_cast<int>(choice));
  }
  connect(background_, &QComboBox::activated, this, [this](int index) {
    settings_.setBackground(static_cast<BackgroundChoice>(background_->itemData(index).toInt()));
  });
  form->addRow(tr("Background"), background_);

  grid_ = new QCheckBox(tr("Show bed grid"));
  connect(grid_, &QCheckBox::toggled, this, [this](bool on) { settings_.setShowGrid(on); });
  form->addRow(grid_);

  axes_ = new QCheckBox(tr("Show axes"));
  connect(axes_, &QCheckBox::toggled, this, [this](bool on) { settings_.setShowAxes(on); });
  form->addRow(axes_);
  return box;
}

QWidget* SettingsWindow::buildFilamentSection() {
  QFormLayout* form = nullptr;
  QGroupBox* box = section(tr("Filament Defaults"), form);

  // Each control changes one field of the filament settings, which are
  // stored as a whole.
  const auto change = [this](auto edit) {
    // Starts from the settings as they are at the moment of the edit, so fields changed elsewhere
    // since the window was built are not overwritten with old values.
    core::FilamentSettings filament = settings_.filament();
    edit(filament);
    settings_.setFilament(filament);
  };

  material_ = new QComboBox;
  for (mesh::FilamentMaterial material : mesh::allFilamentMaterials) {
    // The label is passed with its length, so it need not end in a NUL byte.
    material_->addItem(QString::fromLatin1(mesh::label(material).data(),
                                           static_cast<qsizetype>(mesh::label(material).size())),
                       static_cast<int>(material));
  }
  // The slot keeps its own copy of `change`, because the local one is gone once this method
  // returns.
  connect(material_, &QComboBox::activated, this, [this, change](int index) {
    const auto material = static_cast<mesh::FilamentMaterial>(material_->itemData(index).toInt());
    change([material](core::FilamentSettings& f) { f.material = material; });
  });
  form->addRow(tr("Material"), material_);

  diameter_ = new QComboBox;
  for (const DiameterPickerItem& item : diameterPickerItems) {
    diameter_->addItem(tr(item.label), item.diameterMm);
  }
  connect(diameter_, &QComboBox::activated, this, [this, change](int index) {
    const double diameter = diameter_->itemData(index).toDouble();
    change([diameter](core::FilamentSettings& f) { f.diameterMm = diameter; });
  });
  form->addRow(tr("Diameter"), diameter_);

  infillTitle_ = new QLabel;
  infill_ = new QSpinBox;
  infill_->setRange(0, 100);
  infill_->setSingleStep(infillStep);
  infill_->setSuffix(QStringLiteral("%"));
  // The visible title includes the changing percentage, so assistive tools get a fixed name.
  infill_->setAccessibleName(tr("Infill"));
  infill_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // A typed number counts when typing ends, snapped to the nearest step, as
  // the arrows would give it.
  infill_->setKeyboardTracking(false);
  // A typed 23 arrives here, is shown as 25 and stored as 25. The arrows add 5 to whatever is
  // shown, so from a stored 23 one step up gives 28, which snaps to 30.
  connect(infill_, &QSpinBox::valueChanged, this, [this, change](int value) {
    const int snapped = snappedInfill(value);
    if (snapped != value) {
      // Without the blocker, setValue would call this handler again from within itself. The block
      // ends before the setting is stored.
      const QSignalBlocker blocker(infill_);
      infill_->setValue(snapped);
    }
    change([snapped](core::FilamentSettings& f) { f.infillPercent = snapped; });
  });
  form->addRow(infillTitle_, infill_);

  price_ = new QLineEdit;
  // Parsing waits until editing ends, so half-typed text is never stored.
  connect(price_, &QLineEdit::editingFinished, this, &SettingsWindow::commitPrice);
  form->addRow(tr("Price per kg"), price_);

  currency_ = new QComboBox;
  connect(currency_, &QComboBox::activated, this, [this, change](int index) {
    // Copies the text before storing it, since a filamentChanged signal clears and refills this
    // very list.
    const QString code = currency_->itemText(index);
    change([&code](core::FilamentSettings& f) { f.currencyCode = code; });
  });
  form->addRow(tr("Currency"), currency_);
  return box;
}

// Builds one of two forms. With an updater, updateSource_ stays null; without one,
// automaticUpdates_ and checkNow_ stay null, so code using these members or their accessors must
// check for null. The privacy note appears in both.
QWidget* SettingsWindow::buildUpdatesSection(const QUrl& productPage) {
  QFormLayout* form = nullptr;
  QGroupBox* box = section(tr("Updates"), form);
  if (updater_) {
    automaticUpdates_ = new QCheckBox(tr("Check for updates automatically"));
    connect(automaticUpdates_, &QCheckBox::toggled, this,
            [this](bool on) { updater_->setAutomaticallyChecksForUpdates(on); });
    form->addRow(automaticUpdates_);
    checkNow_ = new QPushButton(tr("Check Now"));
    checkNow_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(checkNow_, &QPushButton::clicked, this, [this] { updater_->checkForUpdates(); });
    form->addRow(checkNow_);
  } else {
    updateSource_ = new QLabel(updateSourceText(productPage));
    updateSource_->setWordWrap(true);
    useSecondaryStyle(updateSource_);
    form->addRow(updateSource_);
  }
  privacyNote_ = new QLabel(
      tr("Quenlo works offline and sends no analytics. It contacts only the update server, to "
         "look for new versions."));
  privacyNote_->setWordWrap(true);
  useCaptionFont(privacyNote_);
  useSecondaryStyle(privacyNote_);
  form->addRow(privacyNote_);
  return box;
}

void SettingsWindow::setVisible(bool visible) {
  // The first frame fits the screen, placed before the window system shows
  // it.
  if (visible && !placed_) {
    // Later shows skip the placement, so a window closed and opened again is not centred anew.
    placed_ = true;
    render::fitToScreen(*this, render::ScreenPlacement::centred);
  }
  QWidget::setVisible(visible);
}

// Escape with a modifier, and all other keys, go on to the base class.
void SettingsWindow::keyPressEvent(QKeyEvent* event) {
  // Escape closes the window, as the title bar's close button does; an open
  // list takes its Escape first.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void SettingsWindow::showEvent(QShowEvent* event) {
  if (automaticUpdates_) {
    // The check box exists only when there is an updater, so testing it covers both pointers. The
    // blocker keeps setChecked from writing the value just read back to the updater.
    const QSignalBlocker blocker(automaticUpdates_);
    automaticUpdates_->setChecked(updater_->automaticallyChecksForUpdates());
  }
  QWidget::showEvent(event);
}

void SettingsWindow::showDisplaySettings() {
  selectData(units_, static_cast<int>(settings_.displayUnit()));
  selectData(modelColor_, static_cast<int>(settings_.modelColor()));
  selectData(background_, static_cast<int>(settings_.background()));
  for (auto [toggle, on] : {std::pair{fileColors_, settings_.useFileColors()},
                            std::pair{grid_, settings_.showGrid()},
                            std::pair{axes_, settings_.showAxes()}}) {
    // Unlike a picker's `activated`, `toggled` is also sent when code changes the box, so each one
    // is blocked while it is set.
    const QSignalBlocker blocker(toggle);
    toggle->setChecked(on);
  }
}

void SettingsWindow::showFilamentSettings() {
  const core::FilamentSettings& filament = settings_.filament();
  selectData(material_, static_cast<int>(filament.material));
  selectData(diameter_, filament.diameterMm);
  {
    const QSignalBlocker blocker(infill_);
    // Clamps in 64 bits before narrowing to int, so a huge stored value shows as 100 and cannot
    // wrap. The value is not snapped: a stored 23 shows as 23.
    infill_->setValue(static_cast<int>(std::clamp<int64_t>(filament.infillPercent, 0, 100)));
  }
  infillTitle_->setText(tr("Infill: %1%").arg(filament.infillPercent));
  if (!price_->hasFocus() || !price_->isModified()) {
    // Reached unless the user is in the middle of typing a price; a refresh caused by another
    // setting must not wipe that text.
    price_->setText(priceText(filament.pricePerKg));
    price_->setModified(false);
  }
  const QSignalBlocker blocker(currency_);
  // The list is rebuilt each time because its first entry may be a code outside the fixed ones,
  // which goes away once another code is stored.
  currency_->clear();
  currency_->addItems(settingsCurrencyCodes(filament.currencyCode));
  currency_->setCurrentIndex(currency_->findText(filament.currencyCode, Qt::MatchExactly |
                                                                         Qt::MatchCaseSensitive));
}

void SettingsWindow::commitPrice() {
  const std::optional<double> price = parsePrice(price_->text());
  // Marks the typing as done before anything is stored. Return leaves the focus in the field, and
  // showFilamentSettings would otherwise still take the text for an unfinished edit and leave it
  // alone.
  price_->setModified(false);
  if (!price) {
    // Text that is no price gives way to the stored price.
    price_->setText(priceText(settings_.filament().pricePerKg));
    return;
  }
  // Changes the price in a copy of the current settings, so the other filament fields are stored
  // back as they were.
  core::FilamentSettings filament = settings_.filament();
  filament.pricePerKg = *price;
  settings_.setFilament(filament);
  // The price as kept (an absurd one is lowered to the highest price).
  price_->setText(priceText(settings_.filament().pricePerKg));
}

}  // namespace quenlo::app
