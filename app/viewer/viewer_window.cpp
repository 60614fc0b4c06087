#include "app/viewer/viewer_window.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QOpenGLWidget>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>

#include <algorithm>

#include "app/base/app_settings.h"
#include "app/base/settings_changes.h"
#include "app/viewer/document_controller.h"
#include "app/viewer/inspector_view.h"
#include "app/viewer/measure_bar.h"
#include "app/viewer/model_document.h"
#include "app/viewer/model_drop.h"
#include "app/viewer/section_bar.h"
#include "app/viewer/viewer_toolbar.h"
#include "app/viewer/viewer_view.h"
#include "core/report/report_formatter.h"

namespace quenlo::app {

ViewerWindow::ViewerWindow(DocumentController& controller, QWidget* parent)
    : QMainWindow(parent), controller_(&controller) {
  setAttribute(Qt::WA_DeleteOnClose);
  // Below the width of the stage and the column side by side the splitter
  // would lay the viewport over the inspector's rows.
  setMinimumSize(std::max(minimumWidth, ViewerView::minimumWidthWithInspector()), minimumHeight);
  resize(defaultWidth, defaultHeight);
  setAcceptDrops(true);

  tabs_ = new QTabWidget(this);
  tabs_->setTabsClosable(true);
  tabs_->setTabBarAutoHide(true);
  tabs_->setDocumentMode(true);
  tabs_->setMovable(true);
  // The tabs are chosen with the mouse or the Window menu; the bar is often
  // hidden, so it never holds the keyboard.
  tabs_->setFocusPolicy(Qt::NoFocus);
  tabs_->tabBar()->setFocusPolicy(Qt::NoFocus);
  // Long file names are shortened in the middle (addDocument); the tooltip
  // has the path.
  tabs_->setElideMode(Qt::ElideMiddle);
  setCentralWidget(tabs_);
  connect(tabs_, &QTabWidget::tabCloseRequested, this, [this](int index) {
    auto* view = qobject_cast<ViewerView*>(tabs_->widget(index));
    if (view && controller_) controller_->closeDocument(&view->document());
  });
  connect(tabs_, &QTabWidget::currentChanged, this, [this] {
    disconnect(currentConnection_);
    if (ModelDocument* document = currentDocument())
      currentConnection_ =
          connect(&document->model(), &ViewerModel::changed, this, &ViewerWindow::refreshTitle);
    refreshTitle();
    // The keyboard follows the tab to its 3D view.
    if (auto* view = qobject_cast<ViewerView*>(tabs_->currentWidget()); view && view->viewport())
      view->viewport()->view()->setFocus(Qt::OtherFocusReason);
    if (controller_) controller_->currentTabChanged(this);
  });
  onAnySettingChanged(controller.settings(), this, [this] { refreshTitle(); });

  toolbar_ = new ViewerToolbar(*this);
  addToolBar(Qt::TopToolBarArea, toolbar_);

  subtitle_ = new QLabel(this);
  subtitle_->setTextFormat(Qt::PlainText);
  subtitle_->setContentsMargins(8, 0, 8, 0);
  statusBar()->addWidget(subtitle_, 1);
  statusBar()->setSizeGripEnabled(false);
  // The viewports come after the window is shown. A hidden OpenGL child from
  // the start lets the window be made for them at once, so adding the first
  // viewport does not make the native window again.
  (new QOpenGLWidget(this))->hide();
  placeFirstTime();
}

ViewerWindow::~ViewerWindow() { disconnect(currentConnection_); }

void ViewerWindow::placeFirstTime() {
  // The first window takes the remembered frame; later ones cascade from the
  // most recently active window.
  ViewerWindow* previous = nullptr;
  for (const QPointer<ViewerWindow>& window : controller_->windows())
    if (window && window != this && window->isVisible()) {
      previous = window;
      break;
    }
  if (previous) {
    resize(previous->size());
    move(previous->pos() + QPoint(cascadeOffset, cascadeOffset));
    return;
  }
  const QByteArray saved = controller_->store().value(QLatin1String(geometryKey)).toByteArray();
  if (!saved.isEmpty() && restoreGeometry(saved)) return;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(defaultWidth / 2, defaultHeight / 2));
  }
}

void ViewerWindow::addDocument(ModelDocument* document) {
  auto* view = new ViewerView(*document, tabs_);
  view->setSettingsCommand(settingsCommand_);
  const QString name = document->model().fileName();
  const int index = tabs_->addTab(
      view, tabs_->tabBar()->fontMetrics().elidedText(name, Qt::ElideMiddle, maximumTabTextWidth));
  tabs_->setTabToolTip(index, document->path());
  tabs_->tabBar()->setAccessibleTabName(index, name);
  tabs_->setCurrentIndex(index);
}

void ViewerWindow::setSettingsCommand(QAction* command) {
  settingsCommand_ = command;
  for (int i = 0; i < tabs_->count(); ++i)
    if (auto* view = qobject_cast<ViewerView*>(tabs_->widget(i))) view->setSettingsCommand(command);
}

void ViewerWindow::selectDocument(ModelDocument* document) {
  if (ViewerView* view = viewOf(document)) tabs_->setCurrentWidget(view);
}

void ViewerWindow::removeDocument(ModelDocument* document) {
  ViewerView* view = viewOf(document);
  if (!view) return;
  tabs_->removeTab(tabs_->indexOf(view));
  view->deleteLater();
  if (tabs_->count() == 0 && !closing_) close();
}

bool ViewerWindow::contains(const ModelDocument* document) const { return viewOf(document); }

std::vector<ModelDocument*> ViewerWindow::documents() const {
  std::vector<ModelDocument*> out;
  for (int i = 0; i < tabs_->count(); ++i)
    if (auto* view = qobject_cast<ViewerView*>(tabs_->widget(i))) out.push_back(&view->document());
  return out;
}

ModelDocument* ViewerWindow::currentDocument() const {
  auto* view = qobject_cast<ViewerView*>(tabs_->currentWidget());
  return view ? &view->document() : nullptr;
}

ViewerView* ViewerWindow::viewOf(const ModelDocument* document) const {
  for (int i = 0; i < tabs_->count(); ++i) {
    auto* view = qobject_cast<ViewerView*>(tabs_->widget(i));
    if (view && &view->document() == document) return view;
  }
  return nullptr;
}

QString ViewerWindow::subtitle() const {
  ModelDocument* document = currentDocument();
  if (!document || !controller_) return {};
  const std::optional<core::PrintReport> report = document->model().printReport();
  if (!report) return {};
  return core::ReportFormatter(QLocale::system())
      .sizeText(controller_->settings().displayUnit(), report->sizeMm);
}

void ViewerWindow::refreshTitle() {
  ModelDocument* document = currentDocument();
  setWindowTitle(document ? document->model().fileName() : QString());
  const QString text = subtitle();
  if (subtitle_->text() != text) subtitle_->setText(text);
  emit stateChanged();
}

void ViewerWindow::showAndRaise() {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void ViewerWindow::toggleFullScreen() {
  if (isFullScreen()) {
    showNormal();
  } else {
    showFullScreen();
  }
}

void ViewerWindow::zoom() {
  if (isMaximized()) {
    showNormal();
  } else {
    showMaximized();
  }
}

bool ViewerWindow::event(QEvent* event) {
  // Help texts of the toolbar and menus show as tooltips; the status bar
  // keeps the model's size.
  if (event->type() == QEvent::StatusTip) return true;
  return QMainWindow::event(event);
}

void ViewerWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && controller_)
    controller_->windowActivated(this);
  if (event->type() == QEvent::WindowStateChange) emit stateChanged();
}

void ViewerWindow::closeEvent(QCloseEvent* event) {
  closing_ = true;
  if (controller_) {
    if (!isFullScreen()) controller_->store().setValue(QLatin1String(geometryKey), saveGeometry());
    controller_->windowClosed(this);
  }
  event->accept();
}

QList<QWidget*> ViewerWindow::tabStops() const {
  auto* view = qobject_cast<ViewerView*>(tabs_->currentWidget());
  auto within = [](QWidget* area, QWidget* w) { return area && area->isAncestorOf(w); };
  auto rank = [&](QWidget* w) {
    if (within(toolbar_, w)) return 1;
    if (!view) return 4;
    if (within(view->measureBar(), w) || within(view->sectionBar(), w)) return 2;
    if (within(view->stage(), w)) return 0;
    if (within(view->inspector(), w)) return 3;
    return 4;
  };
  QList<QWidget*> stops;
  for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
    const bool tabStop = (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !w->focusProxy() &&
                         w->isVisible() && w->isEnabled() && w->window() == this;
    if (tabStop) stops.append(w);
  }
  std::stable_sort(stops.begin(), stops.end(),
                   [&](QWidget* a, QWidget* b) { return rank(a) < rank(b); });
  return stops;
}

bool ViewerWindow::focusNextPrevChild(bool next) {
  const QList<QWidget*> stops = tabStops();
  if (stops.isEmpty()) return QMainWindow::focusNextPrevChild(next);
  qsizetype at = -1;
  for (QWidget* w = focusWidget(); w && at < 0 && w != this; w = w->parentWidget())
    at = stops.indexOf(w);
  const qsizetype count = stops.size();
  const qsizetype to = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
  stops[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void ViewerWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void ViewerWindow::dropEvent(QDropEvent* event) {
  event->setAccepted(handleModelDrop(*event->mimeData()));
  if (event->isAccepted()) event->acceptProposedAction();
}

}  // namespace quenlo::app
