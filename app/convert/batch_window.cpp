#include "app/convert/batch_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QResizeEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/base/app_settings.h"
#include "app/base/progress_value.h"
#include "app/platform/desktop.h"
#include "app/platform/platform_services.h"
#include "app/platform/sentence_direction.h"
#include "app/widgets/announcer.h"
#include "app/widgets/form_style.h"
#include "app/widgets/icons.h"
#include "app/widgets/late_click_guard.h"
#include "app/widgets/number_field.h"
#include "app/widgets/view_style.h"
#include "app/widgets/wheel_guard.h"
#include "core/convert/output_format.h"
#include "mesh/display_text.h"
#include "render/viewport/screen_fit.h"

namespace quenlo::app {
namespace {

constexpr int percentWidth = 80;

QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString unitChoiceText(mesh::LengthUnit unit) {
  switch (unit) {
    case mesh::LengthUnit::centimeter: return BatchWindow::tr("Centimeters");
    case mesh::LengthUnit::inch: return BatchWindow::tr("Inches");
    default: return BatchWindow::tr("Millimeters");
  }
}

QString overwriteChoiceText(core::OverwritePolicy policy) {
  switch (policy) {
    case core::OverwritePolicy::skip: return BatchWindow::tr("Skip");
    case core::OverwritePolicy::replace: return BatchWindow::tr("Replace");
    case core::OverwritePolicy::rename: break;
  }
  return BatchWindow::tr("Keep both (rename)");
}

// A folder's path on one line, elided in the middle to the label's width.
class PathLabel final : public QLabel {
 public:
  using QLabel::QLabel;
  void setFullText(const QString& text) {
    setProperty("fullText", text);
    elide();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    elide();
  }

 private:
  void elide() {
    setText(fontMetrics().elidedText(property("fullText").toString(), Qt::ElideMiddle,
                                     std::max(width(), 1)));
  }
};

// A row for a folder: its path (or "Not chosen"), elided in the middle, and
// a "Choose…" button.
QWidget* folderRow(QWidget* parent, QLabel*& path, QPushButton*& choose) {
  auto* holder = new QWidget(parent);
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  path = new PathLabel(holder);
  path->setTextFormat(Qt::PlainText);
  path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  choose = new QPushButton(BatchWindow::tr("Choose…"), holder);
  choose->setAutoDefault(false);
  layout->addWidget(path, 1);
  layout->addWidget(choose);
  return holder;
}

void showFolder(QLabel* label, const std::optional<std::filesystem::path>& folder) {
  const QString text = folder ? QString::fromStdString(folder->string())
                              : BatchWindow::tr("Not chosen");
  label->setToolTip(folder ? text : QString());
  static_cast<PathLabel*>(label)->setFullText(text);
  if (folder)
    label->setPalette(QPalette());
  else
    useSecondaryStyle(label);
}

QLabel* symbolLabel(QWidget* parent, Symbol symbol, const QString& text,
                    std::optional<QColor> color) {
  auto* holder = new QLabel(parent);
  holder->setTextFormat(Qt::PlainText);
  holder->setText(text);
  if (color) useTextColor(holder, *color);
  auto* icon = new QLabel(parent);
  icon->setPixmap(symbolIcon(symbol, color).pixmap(16, 16));
  icon->setObjectName(QStringLiteral("symbol"));
  holder->setProperty("symbolLabel", QVariant::fromValue<QObject*>(icon));
  return holder;
}

// A short scrolling list of selectable lines, each named `lineName`; wrapped
// lines scroll only down.
QScrollArea* lineList(QWidget* parent, const QStringList& texts, const QString& lineName, bool wrap) {
  auto* area = new QScrollArea(parent);
  area->setFocusPolicy(Qt::NoFocus);
  area->setMaximumHeight(BatchWindow::failureListHeight);
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  if (wrap) area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* list = new QWidget(area);
  auto* lines = new QVBoxLayout(list);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(2);
  for (const QString& text : texts) {
    auto* line = new QLabel(text, list);
    line->setTextFormat(Qt::PlainText);
    line->setWordWrap(wrap);
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The sentence's direction, whatever letters the name starts with.
    keepSentenceDirection(line);
    line->setObjectName(lineName);
    line->setFont(captionFont(*line));
    useSecondaryStyle(line);
    lines->addWidget(line);
  }
  lines->addStretch(1);
  area->setWidget(list);
  return area;
}

}  // namespace

BatchWindow::BatchWindow(AppSettings& settings, BatchJobModel::Services services, QWidget* parent)
    : QMainWindow(parent), job_(settings, std::move(services)), store_(&settings.store()) {
  setWindowTitle(tr("Batch Convert"));
  setMinimumSize(minimumWidth, minimumHeight);
  resize(defaultWidth, defaultHeight);
  build();
  restoreGeometry(store_->value(QLatin1String(geometryKey)).toByteArray());
  connect(&job_, &BatchJobModel::changed, this, &BatchWindow::refresh);
  refresh();
}

BatchWindow::~BatchWindow() = default;

QString BatchWindow::countText(int64_t count, const QLocale& locale) {
  if (count == 1) return tr("1 model found");
  return tr("%1 models found").arg(locale.toString(static_cast<qlonglong>(count)));
}

void BatchWindow::build() {
  auto* central = new QWidget(this);
  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  setCentralWidget(central);

  auto* scroll = new QScrollArea(central);
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  form_ = new QWidget(scroll);
  auto* formLayout = new QVBoxLayout(form_);
  formLayout->setContentsMargins(20, 8, 20, 8);
  formLayout->setSpacing(8);
  scroll->setWidget(form_);
  outer->addWidget(scroll, 1);

  // Folders.
  auto* folders = new QGroupBox(tr("Folders"), form_);
  foldersLayout_ = new QFormLayout(folders);
  foldersLayout_->addRow(tr("Models"), folderRow(folders, inputPath_, chooseInput_));
  recursive_ = new QCheckBox(tr("Include subfolders"), folders);
  foldersLayout_->addRow(recursive_);
  // The count is read out when it comes: it sits in an area of its own
  // that screen readers take for a notification.
  countArea_ = new QWidget(folders);
  auto* countLayout = new QVBoxLayout(countArea_);
  countLayout->setContentsMargins(0, 0, 0, 0);
  count_ = new QLabel(countArea_);
  count_->setFont(captionFont(*count_));
  useSecondaryStyle(count_);
  countLayout->addWidget(count_);
  markAsNotification(countArea_);
  foldersLayout_->addRow(countArea_);
  foldersLayout_->addRow(tr("Save to"), folderRow(folders, outputPath_, chooseOutput_));
  formLayout->addWidget(folders);
  // The two buttons look alike; their names say what each chooses.
  chooseInput_->setAccessibleName(tr("Choose the models folder"));
  chooseOutput_->setAccessibleName(tr("Choose the output folder"));
  connect(chooseInput_, &QPushButton::clicked, this, [this] { job_.chooseInputFolder(this); });
  connect(chooseOutput_, &QPushButton::clicked, this, [this] { job_.chooseOutputFolder(this); });
  connect(recursive_, &QCheckBox::toggled, &job_, &BatchJobModel::setRecursive);

  // Convert.
  auto* convertBox = new QGroupBox(tr("Convert"), form_);
  convertLayout_ = new QFormLayout(convertBox);
  convert_ = new QCheckBox(tr("Convert models"), convertBox);
  convertLayout_->addRow(convert_);
  format_ = new QComboBox(convertBox);
  for (core::OutputFormat f : core::allOutputFormats)
    format_->addItem(qs(core::displayName(f)), static_cast<int>(f));
  convertLayout_->addRow(tr("Format"), format_);
  percent_ = new NumberField(convertBox);
  percent_->setAccessibleName(tr("Percent"));
  percent_->setFixedWidth(percentWidth);
  scaleRow_ = new QWidget(convertBox);
  auto* scaleLayout = new QHBoxLayout(scaleRow_);
  scaleLayout->setContentsMargins(0, 0, 0, 0);
  scaleLayout->addWidget(percent_);
  scaleLayout->addWidget(new QLabel(QStringLiteral("%"), scaleRow_));
  scaleLayout->addStretch(1);
  convertLayout_->addRow(tr("Scale"), scaleRow_);
  simplify_ = new QCheckBox(tr("Reduce triangles above"), convertBox);
  convertLayout_->addRow(simplify_);
  maxTriangles_ = new QComboBox(convertBox);
  for (int count : BatchJobModel::maxTriangleChoices)
    maxTriangles_->addItem(QLocale().toString(count), count);
  convertLayout_->addRow(tr("Max triangles"), maxTriangles_);
  placeOnBed_ = new QCheckBox(tr("Place on the bed"), convertBox);
  convertLayout_->addRow(placeOnBed_);
  formLayout->addWidget(convertBox);
  connect(convert_, &QCheckBox::toggled, &job_, &BatchJobModel::setConvert);
  connect(format_, &QComboBox::activated, this, [this](int index) {
    job_.setFormat(static_cast<core::OutputFormat>(format_->itemData(index).toInt()));
  });
  connect(percent_, &NumberField::valueEdited, &job_, &BatchJobModel::setPercent);
  connect(simplify_, &QCheckBox::toggled, &job_, &BatchJobModel::setSimplify);
  connect(maxTriangles_, &QComboBox::activated, this,
          [this](int index) { job_.setMaxTriangles(maxTriangles_->itemData(index).toInt()); });
  connect(placeOnBed_, &QCheckBox::toggled, &job_, &BatchJobModel::setPlaceOnBed);

  // Thumbnails.
  auto* thumbnailBox = new QGroupBox(tr("Thumbnails"), form_);
  thumbnailsLayout_ = new QFormLayout(thumbnailBox);
  thumbnails_ = new QCheckBox(tr("Render PNG thumbnails"), thumbnailBox);
  thumbnailsLayout_->addRow(thumbnails_);
  size_ = new QComboBox(thumbnailBox);
  for (int pixels : BatchJobModel::thumbnailSizeChoices)
    size_->addItem(tr("%1 × %1 px").arg(pixels), pixels);
  thumbnailsLayout_->addRow(tr("Size"), size_);
  transparent_ = new QCheckBox(tr("Transparent background"), thumbnailBox);
  thumbnailsLayout_->addRow(transparent_);
  formLayout->addWidget(thumbnailBox);
  connect(thumbnails_, &QCheckBox::toggled, &job_, &BatchJobModel::setThumbnails);
  connect(size_, &QComboBox::activated, this,
          [this](int index) { job_.setThumbnailSize(size_->itemData(index).toInt()); });
  connect(transparent_, &QCheckBox::toggled, &job_, &BatchJobModel::setTransparent);

  // Report, source unit and overwrite policy.
  auto* outputBox = new QGroupBox(form_);
  auto* outputLayout = new QFormLayout(outputBox);
  report_ = new QCheckBox(tr("Write a size report (summary.csv)"), outputBox);
  outputLayout->addRow(report_);
  sourceUnit_ = new QComboBox(outputBox);
  for (mesh::LengthUnit unit : BatchJobModel::sourceUnitChoices)
    sourceUnit_->addItem(unitChoiceText(unit), static_cast<int>(unit));
  outputLayout->addRow(tr("STL/OBJ/PLY files are in"), sourceUnit_);
  overwrite_ = new QComboBox(outputBox);
  for (core::OverwritePolicy policy : BatchJobModel::overwriteChoices)
    overwrite_->addItem(overwriteChoiceText(policy), static_cast<int>(policy));
  outputLayout->addRow(tr("If a file exists"), overwrite_);
  formLayout->addWidget(outputBox);
  formLayout->addStretch(1);
  connect(report_, &QCheckBox::toggled, &job_, &BatchJobModel::setWriteReport);
  connect(sourceUnit_, &QComboBox::activated, this, [this](int index) {
    job_.setSourceUnit(static_cast<mesh::LengthUnit>(sourceUnit_->itemData(index).toInt()));
  });
  connect(overwrite_, &QComboBox::activated, this, [this](int index) {
    job_.setOverwrite(static_cast<core::OverwritePolicy>(overwrite_->itemData(index).toInt()));
  });
  // Rows a little closer than the style's: the whole form fits a window on
  // a 768-pixel-high screen also with the taller lines of common desktop
  // fonts.
  for (QFormLayout* rows : form_->findChildren<QFormLayout*>()) rows->setVerticalSpacing(4);
  guardWheel(form_);

  auto* divider = new QFrame(central);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  outer->addWidget(divider);

  // Status area.
  auto* status = new QWidget(central);
  auto* statusLayout = new QVBoxLayout(status);
  statusLayout->setContentsMargins(16, 12, 16, 12);
  statusLayout->setSpacing(8);
  progress_ = new QProgressBar(status);
  progress_->setRange(0, kProgressBarMaximum);
  progress_->setTextVisible(false);
  statusLayout->addWidget(progress_);
  currentFile_ = new QLabel(status);
  currentFile_->setTextFormat(Qt::PlainText);
  currentFile_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  currentFile_->setFont(captionFont(*currentFile_));
  useSecondaryStyle(currentFile_);
  statusLayout->addWidget(currentFile_);
  summary_ = new QWidget(status);
  // Read out by screen readers when a run's summary appears.
  markAsNotification(summary_);
  summaryLayout_ = new QVBoxLayout(summary_);
  summaryLayout_->setContentsMargins(0, 0, 0, 0);
  summaryLayout_->setSpacing(6);
  statusLayout->addWidget(summary_);
  auto* actions = new QHBoxLayout();
  actions->addStretch(1);
  // Two buttons in one place, each named so from the start: a screen
  // reader never hears a focused button renamed (refresh moves the
  // keyboard between them).
  start_ = new QPushButton(tr("Start"), status);
  start_->setDefault(true);
  stop_ = new QPushButton(tr("Stop"), status);
  stop_->setAutoDefault(false);
  stop_->hide();
  actions->addWidget(start_);
  actions->addWidget(stop_);
  statusLayout->addLayout(actions);
  outer->addWidget(status);
  // Start comes where Stop was as a batch ends: a click meant for Stop
  // must not start another batch.
  startGuard_ = new LateClickGuard(*start_);
  connect(start_, &QPushButton::clicked, this, [this] {
    if (!job_.isRunning()) job_.start();
  });
  connect(stop_, &QPushButton::clicked, this, [this] {
    if (job_.isRunning()) job_.stop();
  });
}

QPushButton* BatchWindow::actionButton() const { return stop_->isVisibleTo(this) ? stop_ : start_; }

void BatchWindow::refresh() {
  const bool running = job_.isRunning();

  showFolder(inputPath_, job_.inputFolder());
  showFolder(outputPath_, job_.outputFolder());
  {
    const QSignalBlocker block(recursive_);
    recursive_->setChecked(job_.recursive());
  }
  if (job_.fileCount()) count_->setText(countText(*job_.fileCount(), QLocale()));
  // Told before it shows.
  announce(countArea_, job_.fileCount() ? count_->text() : QString());
  foldersLayout_->setRowVisible(countArea_, job_.fileCount().has_value());

  const auto blocked = [](QWidget* widget, auto apply) {
    const QSignalBlocker block(widget);
    apply();
  };
  blocked(convert_, [&] { convert_->setChecked(job_.convert()); });
  for (QWidget* row : {static_cast<QWidget*>(format_), scaleRow_, static_cast<QWidget*>(simplify_),
                       static_cast<QWidget*>(placeOnBed_)})
    convertLayout_->setRowVisible(row, job_.convert());
  convertLayout_->setRowVisible(maxTriangles_, job_.convert() && job_.simplify());
  blocked(format_, [&] { format_->setCurrentIndex(format_->findData(static_cast<int>(job_.format()))); });
  percent_->setValue(job_.percent());
  blocked(simplify_, [&] { simplify_->setChecked(job_.simplify()); });
  blocked(maxTriangles_, [&] { maxTriangles_->setCurrentIndex(maxTriangles_->findData(job_.maxTriangles())); });
  blocked(placeOnBed_, [&] { placeOnBed_->setChecked(job_.placeOnBed()); });
  blocked(thumbnails_, [&] { thumbnails_->setChecked(job_.thumbnails()); });
  thumbnailsLayout_->setRowVisible(size_, job_.thumbnails());
  thumbnailsLayout_->setRowVisible(transparent_, job_.thumbnails());
  blocked(size_, [&] { size_->setCurrentIndex(size_->findData(job_.thumbnailSize())); });
  blocked(transparent_, [&] { transparent_->setChecked(job_.transparent()); });
  blocked(report_, [&] { report_->setChecked(job_.writeReport()); });
  blocked(sourceUnit_, [&] {
    sourceUnit_->setCurrentIndex(sourceUnit_->findData(static_cast<int>(job_.sourceUnit())));
  });
  blocked(overwrite_, [&] {
    overwrite_->setCurrentIndex(overwrite_->findData(static_cast<int>(job_.overwrite())));
  });

  progress_->setVisible(running);
  progress_->setValue(progressBarValue(job_.fraction()));
  currentFile_->setVisible(running);
  currentFile_->setText(job_.currentFile().value_or(tr("Starting…")));
  // The bar is named by what it shows under it.
  if (progress_->accessibleName() != currentFile_->text()) progress_->setAccessibleName(currentFile_->text());
  // Start keeps its state while it is hidden: disabled under the focus, it
  // would send the focus elsewhere before the window takes it.
  if (!running) start_->setEnabled(job_.canStart());
  // Start and Stop swap places. While a batch runs, the window itself holds
  // the keyboard (Tab reaches Stop), so no button that may be gone a moment
  // later is announced; it takes it before the form is disabled, as Qt
  // takes the focus from a control it disables by telling assistive
  // technology that control is focused. When the run ends, Start is shown
  // before it takes the keyboard and Stop hidden after, so the focus never
  // passes through anything else.
  if (running != sawRunning_) {
    sawRunning_ = running;
    if (running) {
      if (focusWidget() != stop_) setFocus(Qt::OtherFocusReason);
      stop_->show();
      start_->hide();
    } else {
      form_->setEnabled(true);
      startGuard_->swapped();
      start_->show();
      const QWidget* focus = focusWidget();
      if (start_->isEnabled() && (!focus || focus == this || focus == stop_))
        start_->setFocus(Qt::OtherFocusReason);
      // A press under way on Stop ends with it.
      stop_->setDown(false);
      stop_->hide();
    }
  }
  // The buttons first, then the summary: the focus reaches Start before the
  // summary is read out.
  const core::BatchSummary* shown = !running && job_.summary() ? &*job_.summary() : nullptr;
  // Rebuilt only when another summary is to be shown: rebuilding at every
  // change of the form would shift the rows under the pointer. Its message
  // is told before it shows.
  if (shown != shownSummary_) rebuildSummary();
  announce(summary_, shown ? summaryTexts(true).join(QLatin1Char('\n')) : QString());
  summary_->setVisible(shown != nullptr);
  form_->setEnabled(!running);
}

void BatchWindow::rebuildSummary() {
  while (QLayoutItem* item = summaryLayout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  showInFolder_ = nullptr;
  shownSummary_ = !job_.isRunning() && job_.summary() ? &*job_.summary() : nullptr;
  if (!shownSummary_) return;
  const core::BatchSummary& summary = *shownSummary_;

  if (summary.error) {
    auto* error = new QLabel(QString::fromStdString(*summary.error), summary_);
    error->setTextFormat(Qt::PlainText);
    error->setWordWrap(true);
    error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    keepSentenceDirection(error);
    useTextColor(error, kErrorRed);
    summaryLayout_->addWidget(error);
    return;
  }

  auto* counts = new QWidget(summary_);
  auto* row = new QHBoxLayout(counts);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  const auto addCount = [&](Symbol symbol, const QString& text, std::optional<QColor> color) {
    QLabel* label = symbolLabel(counts, symbol, text, color);
    auto* icon = qobject_cast<QLabel*>(label->property("symbolLabel").value<QObject*>());
    auto* pair = new QHBoxLayout();
    pair->setSpacing(4);
    pair->addWidget(icon);
    pair->addWidget(label);
    row->addLayout(pair);
  };
  addCount(Symbol::checkmarkCircleFill, tr("%1 done").arg(summary.succeededCount()), kCheckColor);
  if (summary.skippedCount() >= 1)
    addCount(Symbol::arrowUturnRightCircle, tr("%1 skipped").arg(summary.skippedCount()), std::nullopt);
  if (summary.failedCount() >= 1)
    addCount(Symbol::xmarkCircleFill, tr("%1 failed").arg(summary.failedCount()), kErrorRed);
  if (summary.cancelled) {
    auto* stopped = new QLabel(tr("Stopped"), counts);
    useSecondaryStyle(stopped);
    row->addWidget(stopped);
  }
  row->addStretch(1);
  if (job_.outputFolder()) {
    showInFolder_ = new QPushButton(tr("Show in Folder"), counts);
    setLinkStyle(showInFolder_);
    showInFolder_->setAutoDefault(false);
    const QByteArray folder = QByteArray::fromStdString(job_.outputFolder()->string());
    // The file manager shows the folder, as the export sheet shows its file.
    connect(showInFolder_, &QPushButton::clicked, this,
            [folder] { platformServices().desktop->revealInFolder(folder); });
    row->addWidget(showInFolder_);
  }
  summaryLayout_->addWidget(counts);

  QStringList failures;
  for (const core::BatchItemResult& result : summary.results)
    if (result.error)
      failures << tr("%1: %2").arg(QString::fromStdString(mesh::shownName(result.relativePath)),
                                   QString::fromStdString(*result.error));
  if (!failures.isEmpty())
    summaryLayout_->addWidget(lineList(summary_, failures, QStringLiteral("failure"), false));
  // Items that converted while their read found something amiss (a file
  // cut short, skipped faces, a missing material library, one model of an
  // archive): each with what was found.
  QStringList warned;
  for (const core::BatchItemResult& result : summary.results)
    if (result.succeededWithWarnings()) warned << BatchJobModel::warningLine(result, locale());
  if (!warned.isEmpty()) {
    auto* heading = new QLabel(tr("Converted with warnings:"), summary_);
    heading->setObjectName(QStringLiteral("warnedHeading"));
    heading->setFont(captionFont(*heading));
    useSecondaryStyle(heading);
    summaryLayout_->addWidget(heading);
    QScrollArea* area = lineList(summary_, warned, QStringLiteral("warned"), true);
    area->setObjectName(QStringLiteral("warnedList"));
    summaryLayout_->addWidget(area);
  }
  for (const std::string& warning : summary.warnings) {
    auto* line = new QLabel(QString::fromStdString(warning), summary_);
    line->setTextFormat(Qt::PlainText);
    line->setWordWrap(true);
    keepSentenceDirection(line);
    line->setFont(captionFont(*line));
    useSecondaryStyle(line);
    summaryLayout_->addWidget(line);
  }
}

QStringList BatchWindow::summaryTexts(bool evenHidden) const {
  QStringList texts;
  if (summary_->isHidden() && !evenHidden) return texts;
  for (const QLabel* label : summary_->findChildren<QLabel*>())
    if (!label->text().isEmpty()) texts << label->text();
  return texts;
}

QString BatchWindow::summaryAnnouncement() const { return notificationMessage(summary_); }

void BatchWindow::closeEvent(QCloseEvent* event) {
  store_->setValue(QLatin1String(geometryKey), saveGeometry());
  QMainWindow::closeEvent(event);
}

void BatchWindow::keyPressEvent(QKeyEvent* event) {
  // Return from a field, a picker or a check box starts the batch, as the
  // window's default button; a focused button takes its own Return
  // (app/widgets/return_presses_button.h).
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !job_.isRunning() &&
      job_.canStart()) {
    job_.start();
    return;
  }
  // Escape closes an idle window; a running batch keeps its window.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    if (!job_.isRunning()) close();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

void BatchWindow::setVisible(bool visible) {
  // The first frame (the remembered one or the default) fits the screen,
  // placed before the window system shows it.
  if (visible && !placed_) {
    placed_ = true;
    render::fitToScreen(*this, render::ScreenPlacement::centred);
  }
  QMainWindow::setVisible(visible);
}

}  // namespace quenlo::app
