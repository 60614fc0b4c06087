#include "app/viewer/viewer_view.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/base/progress_value.h"
#include "app/base/shown_name.h"
#include "app/platform/sentence_direction.h"
#include "app/viewer/distance_label.h"
#include "app/viewer/inspector_view.h"
#include "app/viewer/measure_bar.h"
#include "app/viewer/model_document.h"
#include "app/viewer/section_bar.h"
#include "app/viewer/viewer_model.h"
#include "app/widgets/accessible_role.h"
#include "app/widgets/announcer.h"
#include "app/widgets/icons.h"
#include "app/widgets/view_style.h"

namespace quenlo::app {
namespace {

constexpr int failureIconPixels = 34;
constexpr int failureTextWidth = 380;
constexpr int failureMargin = 28;
constexpr int cardMargin = 24;
// How long a confirmation stays on the screen.
constexpr int confirmationMs = 4000;
constexpr int confirmationTop = 12;

// `text` with `name` elided in the middle where it cannot fit in `width`
// pixels: in a wrapping label the word holding the name (with the quotation
// marks and punctuation around it) must fit on one line, in a one-line label
// the whole text. The text as it is otherwise.
QString fitName(const QString& text, const QString& name, const QFontMetrics& metrics, int width,
                bool wraps) {
  const qsizetype at = name.isEmpty() ? -1 : text.indexOf(name);
  if (at < 0) return text;
  qsizetype first = at;
  while (first > 0 && !(wraps && text.at(first - 1).isSpace())) --first;
  qsizetype last = at + name.size();
  while (last < text.size() && !(wraps && text.at(last).isSpace())) ++last;
  const QString before = text.mid(first, at - first);
  const QString after = text.mid(at + name.size(), last - at - name.size());
  // One pixel spare for the rounding of the advances.
  const int room = width - metrics.horizontalAdvance(before) - metrics.horizontalAdvance(after) - 1;
  if (metrics.horizontalAdvance(before + name + after) <= width - 1) return text;
  return text.left(at) + metrics.elidedText(name, Qt::ElideMiddle, std::max(0, room)) +
         text.mid(at + name.size());
}

// Shows `text` in `label`, its file name elided to the label's width; the
// whole text is the tooltip when it was shortened, and always the
// accessible name.
void setFittedText(QLabel* label, const QString& text, const QString& name, int width) {
  const QString shown = fitName(text, name, label->fontMetrics(), width, label->wordWrap());
  if (label->text() != shown) label->setText(shown);
  label->setToolTip(shown == text ? QString() : text);
  // Qt tells every setting as a change, and a reader speaks a focused
  // object's name again.
  if (label->accessibleName() != text) label->setAccessibleName(text);
}

}  // namespace

ViewerView::ViewerView(ModelDocument& document, QWidget* parent)
    : QWidget(parent), document_(&document) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setChildrenCollapsible(false);
  layout->addWidget(splitter_);
  stage_ = new QWidget(splitter_);
  stage_->setMinimumSize(stageMinimumWidth, stageMinimumHeight);
  stage_->installEventFilter(this);
  inspector_ = new InspectorView(document.model(), document.model().settings(), splitter_);
  splitter_->addWidget(stage_);
  splitter_->addWidget(inspector_);
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 0);
  splitter_->setCollapsible(0, false);
  splitter_->setCollapsible(1, true);
  inspectorWidth_ = InspectorView::idealWidth;
  // Dragging the column shut turns the flag off; its width is kept for the
  // next time it opens.
  connect(splitter_, &QSplitter::splitterMoved, this, [this] {
    const int width = splitter_->sizes().value(1);
    if (width > 0) {
      inspectorWidth_ = width;
      return;
    }
    if (document_ && model().showInspector()) model().setShowInspector(false);
  });

  measureBar_ = new MeasureBar(document.model(), stage_);
  sectionBar_ = new SectionBar(document.model(), stage_);
  measureBar_->hide();
  sectionBar_->hide();

  // The progress card.
  loadingCard_ = new QFrame(stage_);
  loadingCard_->setObjectName(QStringLiteral("loadingCard"));
  loadingCard_->setStyleSheet(QStringLiteral(
      "#loadingCard { background: palette(window); border: 1px solid palette(mid); "
      "border-radius: 12px; }"));
  auto* card = new QVBoxLayout(loadingCard_);
  card->setContentsMargins(cardMargin, cardMargin, cardMargin, cardMargin);
  card->setSpacing(12);
  progress_ = new QProgressBar(loadingCard_);
  progress_->setRange(0, kProgressBarMaximum);
  progress_->setTextVisible(false);
  progress_->setFixedWidth(progressWidth);
  loadingLabel_ = new QLabel(loadingCard_);
  loadingLabel_->setTextFormat(Qt::PlainText);
  loadingLabel_->setAlignment(Qt::AlignCenter);
  keepSentenceDirection(loadingLabel_);
  useSecondaryStyle(loadingLabel_);
  card->addWidget(progress_, 0, Qt::AlignHCenter);
  card->addWidget(loadingLabel_, 0, Qt::AlignHCenter);

  // The failure panel.
  failurePanel_ = new QWidget(stage_);
  failurePanel_->setObjectName(QStringLiteral("failurePanel"));
  failurePanel_->setFocusPolicy(Qt::TabFocus);
  failurePanel_->setAttribute(Qt::WA_StyledBackground);
  failurePanel_->setStyleSheet(QStringLiteral(
      "#failurePanel { border: 2px solid transparent; border-radius: 12px; }"
      "#failurePanel:focus { border-color: palette(highlight); }"));
  setAccessibleRole(failurePanel_, QAccessible::Grouping);
  // Nothing out of sight keeps the focus: see routeFocus.
  auto* panel = new QVBoxLayout(failurePanel_);
  panel->setContentsMargins(failureMargin, failureMargin, failureMargin, failureMargin);
  panel->setSpacing(10);
  failureIcon_ = new QLabel(failurePanel_);
  failureIcon_->setPixmap(symbolPixmap(Symbol::exclamationmarkTriangle,
                                       static_cast<int>(failureIconPixels * devicePixelRatioF()),
                                       QColor(255, 149, 0)));
  failureIcon_->setAlignment(Qt::AlignCenter);
  failureTitle_ = new QLabel(failurePanel_);
  failureTitle_->setTextFormat(Qt::PlainText);
  failureTitle_->setAlignment(Qt::AlignCenter);
  failureTitle_->setWordWrap(true);
  keepSentenceDirection(failureTitle_);
  QFont titleFont = failureTitle_->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
  titleFont.setWeight(QFont::DemiBold);
  failureTitle_->setFont(titleFont);
  failureMessage_ = new QLabel(failurePanel_);
  failureMessage_->setTextFormat(Qt::PlainText);
  failureMessage_->setAlignment(Qt::AlignCenter);
  failureMessage_->setWordWrap(true);
  failureMessage_->setMaximumWidth(failureTextWidth);
  failureMessage_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  keepSentenceDirection(failureMessage_);
  useSecondaryStyle(failureMessage_);
  retry_ = new QPushButton(tr("Try Again"), failurePanel_);
  // The texts take the panel's whole width and centre their lines in it, so
  // they wrap at the width the panel's height is computed for.
  panel->addWidget(failureIcon_, 0, Qt::AlignHCenter);
  panel->addWidget(failureTitle_);
  panel->addWidget(failureMessage_);
  panel->addSpacing(4);
  panel->addWidget(retry_, 0, Qt::AlignHCenter);
  connect(retry_, &QPushButton::clicked, this, [this] {
    if (document_) model().retryLoad();
  });

  // Confirmations: a note over the top of the stage for a moment.
  confirmation_ = new QLabel(stage_);
  confirmation_->setObjectName(QStringLiteral("confirmation"));
  confirmation_->setTextFormat(Qt::PlainText);
  confirmation_->setAlignment(Qt::AlignCenter);
  confirmation_->setStyleSheet(QStringLiteral(
      "#confirmation { background: palette(window); border: 1px solid palette(mid); "
      "border-radius: 8px; padding: 6px 14px; }"));
  confirmation_->setAttribute(Qt::WA_TransparentForMouseEvents);
  keepSentenceDirection(confirmation_);
  markAsNotification(confirmation_);
  confirmation_->hide();
  confirmationTimer_ = new QTimer(this);
  confirmationTimer_->setSingleShot(true);
  confirmationTimer_->setInterval(confirmationMs);
  connect(confirmationTimer_, &QTimer::timeout, confirmation_, &QWidget::hide);
  connect(&document.model(), &ViewerModel::confirmed, this, &ViewerView::showConfirmation);

  connect(&model(), &ViewerModel::changed, this, &ViewerView::refresh);
  refresh();
}

void ViewerView::showConfirmation(const QString& message) {
  // Hidden first, so the same words told again come on screen again and are
  // read out again.
  confirmation_->hide();
  confirmation_->setText(message);
  announce(confirmation_, message);
  confirmationTimer_->start();
  confirmation_->show();
  placeOverlays();
}

QString ViewerView::confirmationText() const {
  return confirmation_->isVisibleTo(this) ? confirmation_->text() : QString();
}

ViewerView::~ViewerView() = default;

int ViewerView::minimumWidthWithInspector() {
  return stageMinimumWidth + InspectorView::minimumWidth + QApplication::style()->pixelMetric(QStyle::PM_SplitterWidth);
}

ViewerModel& ViewerView::model() const { return document_->model(); }

render::ModelViewport ViewerView::viewportRecord() const {
  const ViewerModel& m = model();
  render::ModelViewport record;
  record.models = m.sceneModels();
  record.style = m.sceneStyle();
  record.controller = m.controller();
  record.section = m.sectionPlane();
  record.measure = m.measureOverlay();
  const double bottom = m.tool() == ViewerTool::none ? framingMargin : toolBarInset;
  record.contentInsets = render::ContentInsets{framingMargin, framingMargin, bottom, framingMargin};
  const std::string name = m.fileName().toStdString();
  record.labels = render::ViewportLabels{tr("3D view of ").toStdString() + name,
                                         tr("Rotate left").toStdString(),
                                         tr("Rotate right").toStdString(),
                                         tr("Rotate up").toStdString(),
                                         tr("Rotate down").toStdString(),
                                         tr("Zoom in").toStdString(),
                                         tr("Zoom out").toStdString(),
                                         tr("Reset view").toStdString(),
                                         {}};
  record.allowsDoubleTapReset = m.tool() != ViewerTool::measure;
  if (!m.isReady()) {
    record.style.showGrid = false;
    record.style.showAxes = false;
  }
  QPointer<ViewerModel> guard(&document_->model());
  record.onTap = [guard](QPointF point) {
    if (guard) guard->handleTap(point);
  };
  return record;
}

void ViewerView::setSettingsCommand(QAction* command) { inspector_->setSettingsCommand(command); }

bool ViewerView::isLoadingCardVisible() const { return loadingCard_->isVisibleTo(this); }
bool ViewerView::isFailurePanelVisible() const { return failurePanel_->isVisibleTo(this); }
QString ViewerView::loadingText() const { return loadingText_; }
QString ViewerView::failureTitle() const { return failureTitleText_; }
QString ViewerView::failureMessage() const { return failureMessageText_; }

void ViewerView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A tab coming to the front: the keyboard goes to what it shows before
  // the tab widget hands it to whatever had it last, which may be out of
  // sight now.
  if (!event->spontaneous() && viewport_) {
    if (isStale(focusWidget())) focusPending_ = true;
    routeFocus();
  }
  if (viewport_ || viewportScheduled_) return;
  viewportScheduled_ = true;
  // After the card has been drawn once.
  QTimer::singleShot(0, this, &ViewerView::makeViewport);
}

void ViewerView::makeViewport() {
  if (viewport_ || !document_) return;
  viewport_ = new render::ModelViewportWidget(viewportRecord(), stage_);
  viewport_->lower();
  distanceLabel_ = new DistanceLabel(model(), *viewport_);
  refresh();
  // A new window or tab starts with the keyboard on what it shows, once it
  // shows something.
  focusPending_ = true;
  routeFocus();
}

QWidget* ViewerView::focusTarget() const {
  if (!document_) return nullptr;
  switch (model().content().kind) {
    case ViewerContent::Kind::failed: return failurePanel_;
    case ViewerContent::Kind::ready: return viewport_ ? viewport_->view() : nullptr;
    case ViewerContent::Kind::loading: break;
  }
  return nullptr;
}

bool ViewerView::isStale(const QWidget* widget) const {
  if (!widget || !document_) return false;
  QWidget* view = viewport_ ? viewport_->view() : nullptr;
  switch (model().content().kind) {
    case ViewerContent::Kind::failed: return widget == view;
    case ViewerContent::Kind::ready: return widget == failurePanel_ || widget == retry_;
    case ViewerContent::Kind::loading: return widget == view || widget == failurePanel_ || widget == retry_;
  }
  return false;
}

void ViewerView::routeFocus() {
  // The window's focus, whether or not the window is active; this tab's own
  // while it is at the back.
  QWidget* focus = isVisible() ? window()->focusWidget() : focusWidget();
  const bool lost = isStale(focus);
  if (!lost && !focusPending_) return;
  QWidget* shown = focusTarget();
  if (shown && isVisible()) {
    focusPending_ = false;
    shown->setFocus(Qt::OtherFocusReason);
    return;
  }
  // Nothing to take it yet (the file is loading), or the tab is at the
  // back: what goes out of sight lets go of the focus without handing it
  // to anything, so neither it nor a stand-in is announced; the focus goes
  // to what the tab shows once there is something, or once it comes up.
  if (lost) {
    focusPending_ = true;
    focus->clearFocus();
  }
}

bool ViewerView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == stage_ && event->type() == QEvent::Resize) placeOverlays();
  return QWidget::eventFilter(watched, event);
}

void ViewerView::refresh() {
  if (!document_) return;
  const ViewerModel& m = model();
  const ViewerContent& content = m.content();
  const bool loading = content.kind == ViewerContent::Kind::loading;
  const bool failed = content.kind == ViewerContent::Kind::failed;
  const bool ready = content.kind == ViewerContent::Kind::ready;

  if (loading) {
    progress_->setValue(progressBarValue(content.progress));
    loadingText_ = tr("Opening ") + shownName(m.fileName()) + QChar(0x2026);
  }
  if (failed) {
    failureTitleText_ = content.title;
    failureMessageText_ = content.message;
    // Set only when they change: the panel may have the focus, and a reader
    // speaks what it is told of it.
    if (failurePanel_->accessibleName() != failureTitleText_) failurePanel_->setAccessibleName(failureTitleText_);
    if (failurePanel_->accessibleDescription() != failureMessageText_)
      failurePanel_->setAccessibleDescription(failureMessageText_);
  }
  // While loading, the viewport sits behind the card with nothing but its
  // background, so its OpenGL setup is done when the model arrives.
  if (viewport_ && (ready || !viewportShownEmpty_)) viewport_->setViewport(viewportRecord());
  if (viewport_) viewportShownEmpty_ = !ready;
  // What the tab shows now comes up before what it replaces goes, so the
  // focus can move over to it.
  loadingCard_->setVisible(loading);
  if (failed) failurePanel_->show();
  if (viewport_ && !failed) viewport_->show();
  routeFocus();
  if (!failed) failurePanel_->hide();
  if (viewport_ && failed) viewport_->hide();
  showInspector(m.showInspector());
  measureBar_->setVisible(ready && m.tool() == ViewerTool::measure);
  sectionBar_->setVisible(ready && m.tool() == ViewerTool::section);
  placeOverlays();
}

void ViewerView::showInspector(bool show) {
  if (show == !inspector_->isHidden()) return;
  if (!show) {
    inspector_->hide();
    return;
  }
  inspector_->show();
  // A column that was dragged shut opens at its last width.
  const QList<int> sizes = splitter_->sizes();
  if (sizes.value(1) < InspectorView::minimumWidth) {
    const int total = sizes.value(0) + sizes.value(1);
    const int width = std::clamp(inspectorWidth_, InspectorView::minimumWidth, InspectorView::maximumWidth);
    splitter_->setSizes({std::max(0, total - width), width});
  }
}

void ViewerView::placeOverlays() {
  const QRect area = stage_->rect();
  if (viewport_) viewport_->setGeometry(area);
  auto centre = [&area](QWidget* overlay, QSize size) {
    size = size.boundedTo(area.size());
    overlay->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, area));
    overlay->raise();
  };
  // The name as the texts hold it, isolated.
  const QString name = document_ ? shownName(model().fileName()) : QString();
  setFittedText(loadingLabel_, loadingText_, name, area.width() - 2 * cardMargin);
  centre(loadingCard_, loadingCard_->sizeHint());
  // The panel is as wide as its message may be; wrapped texts take the
  // height they need at that width.
  const int panelWidth = std::min(area.width(), failureTextWidth + 2 * failureMargin);
  setFittedText(failureTitle_, failureTitleText_, name, panelWidth - 2 * failureMargin);
  setFittedText(failureMessage_, failureMessageText_, name, panelWidth - 2 * failureMargin);
  centre(failurePanel_, QSize(panelWidth, failurePanel_->layout()->heightForWidth(panelWidth)));
  if (!confirmation_->isHidden()) {
    const QSize size = confirmation_->sizeHint().boundedTo(area.size());
    confirmation_->setGeometry(area.x() + (area.width() - size.width()) / 2, area.y() + confirmationTop,
                               size.width(), size.height());
    confirmation_->raise();
  }
  for (QWidget* bar : {static_cast<QWidget*>(measureBar_), static_cast<QWidget*>(sectionBar_)}) {
    if (bar->isHidden()) continue;
    const int width = std::clamp(area.width() - 2 * bottomBarMargin, 0, bar->maximumWidth());
    const int height = bar->sizeHint().height();
    bar->setGeometry(area.x() + (area.width() - width) / 2,
                     area.bottom() + 1 - bottomBarMargin - height, width, height);
    bar->raise();
  }
}

}  // namespace quenlo::app
