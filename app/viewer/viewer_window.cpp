#include "app/viewer/viewer_window.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QMimeData>
#include <QOpenGLWidget>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QStatusBar>
#include <QStyleOptionTab>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "app/base/app_settings.h"
#include "app/base/settings_changes.h"
#include "app/base/shown_name.h"
#include "app/viewer/document_controller.h"
#include "app/viewer/inspector_model.h"
#include "app/viewer/inspector_view.h"
#include "app/viewer/measure_bar.h"
#include "app/viewer/model_document.h"
#include "app/viewer/model_drop.h"
#include "app/viewer/section_bar.h"
#include "app/viewer/viewer_toolbar.h"
#include "app/viewer/viewer_view.h"
#include "app/widgets/icons.h"
#include "app/widgets/shared_text_limit.h"
#include "app/widgets/view_style.h"
#include "core/report/report_formatter.h"
#include "render/viewport/screen_fit.h"

namespace quenlo::app {

// What a tab holds: its document, and the document's view from the first
// time the tab comes to the front (or the view is asked for). A view costs
// its widgets (most of a megabyte) and, once shown, its 3D view; a tab
// opened behind others and never chosen costs neither.
// The tab bar. Qt lays out every tab whenever one comes, goes or is
// renamed, and the options of each tab it lays out measure its name again
// (shaping the text): a tab added to n others costs n of those. While
// many tabs come at once the bar lays out roughly, with options that
// measure nothing, and lays out properly once when that ends; it is not
// painted in between.
class ViewerWindow::TabBar final : public QTabBar {
 public:
  using QTabBar::QTabBar;

  bool isLayingOutRoughly() const { return rough_; }
  void setLayingOutRoughly(bool rough) {
    if (rough == rough_) return;
    rough_ = rough;
    // The same mode again: the bar measures and lays out every tab anew.
    if (!rough) setElideMode(elideMode());
  }

 protected:
  // Roughly, every tab is as large as the last one measured.
  QSize tabSizeHint(int index) const override {
    if (rough_) return roughSize_.isValid() ? roughSize_ : QSize(100, 30);
    // A tab whose close button is not made yet measures without it.
    if (tabsClosable() && !tabButton(index, QTabBar::RightSide) && !tabButton(index, QTabBar::LeftSide))
      return QTabBar::tabSizeHint(index);
    const QString text = tabText(index);
    if (const auto found = sizes_.constFind(text); found != sizes_.cend()) return *found;
    const QSize size = QTabBar::tabSizeHint(index);
    sizes_.insert(text, size);
    roughSize_ = size;
    return size;
  }
  QSize minimumTabSizeHint(int index) const override {
    if (rough_) return roughSize_.isValid() ? roughSize_ : QSize(100, 30);
    return QTabBar::minimumTabSizeHint(index);
  }
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) sizes_.clear();
    QTabBar::changeEvent(event);
  }
  void initStyleOption(QStyleOptionTab* option, int index) const override {
    if (!rough_) {
      QTabBar::initStyleOption(option, index);
      return;
    }
    option->initFrom(this);
    option->shape = shape();
    option->documentMode = documentMode();
    option->tabIndex = index;
    option->text = tabText(index);
    if (const QWidget* button = tabButton(index, QTabBar::RightSide)) option->rightButtonSize = button->size();
    if (const QWidget* button = tabButton(index, QTabBar::LeftSide)) option->leftButtonSize = button->size();
  }

 private:
  bool rough_ = false;
  // Every tab is closable and has no icon: its size follows from its text.
  mutable QHash<QString, QSize> sizes_;
  mutable QSize roughSize_;
};

// The tab widget with that bar.
class ViewerWindow::TabWidget final : public QTabWidget {
 public:
  explicit TabWidget(QWidget* parent) : QTabWidget(parent) { setTabBar(new TabBar(this)); }
};

class ViewerWindow::TabPage final : public QWidget {
 public:
  TabPage(ModelDocument& document, QWidget* parent) : QWidget(parent), document_(&document) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
  }

  ModelDocument* document() const { return document_; }
  ViewerView* view() const { return view_; }
  ViewerView* makeView(QAction* settingsCommand) {
    if (view_ || !document_) return view_;
    view_ = new ViewerView(*document_, this);
    view_->setSettingsCommand(settingsCommand);
    layout_->addWidget(view_);
    if (isVisible()) view_->show();
    return view_;
  }

 private:
  QPointer<ModelDocument> document_;
  QVBoxLayout* layout_ = nullptr;
  ViewerView* view_ = nullptr;
};

ViewerWindow::ViewerWindow(DocumentController& controller, QWidget* parent)
    : QMainWindow(parent), controller_(&controller) {
  setAttribute(Qt::WA_DeleteOnClose);
  // Below the width of the stage and the column side by side the splitter
  // would lay the viewport over the inspector's rows.
  setMinimumSize(std::max(minimumWidth, ViewerView::minimumWidthWithInspector()), minimumHeight);
  resize(defaultWidth, defaultHeight);
  setAcceptDrops(true);

  tabs_ = new TabWidget(this);
  tabs_->setTabsClosable(true);
  tabs_->setTabBarAutoHide(true);
  tabs_->setDocumentMode(true);
  tabs_->setMovable(true);
  // The tabs are chosen with the mouse, the keys or the Window menu; the bar
  // is often hidden, so it never holds the keyboard.
  tabs_->setFocusPolicy(Qt::NoFocus);
  tabs_->tabBar()->setFocusPolicy(Qt::NoFocus);
  // Long file names are shortened in the middle by fitTabTexts, evenly; the
  // tooltip has the path. Tabs keep their width and scroll when the bar is
  // full.
  tabs_->setElideMode(Qt::ElideNone);
  tabs_->setUsesScrollButtons(true);
  tabs_->tabBar()->setExpanding(false);
  tabs_->installEventFilter(this);
  setCentralWidget(tabs_);
  for (const auto& [keys, step] : {std::pair{QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
                                   std::pair{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1}}) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this, step] { stepTab(step); });
  }
  connect(tabs_, &QTabWidget::tabCloseRequested, this, [this](int index) {
    auto* page = static_cast<TabPage*>(tabs_->widget(index));
    if (page && page->document() && controller_) controller_->closeDocument(page->document());
  });
  connect(tabs_, &QTabWidget::currentChanged, this, [this] {
    disconnect(currentConnection_);
    // A closing window's tabs go one by one with their views: nothing to show.
    if (closing_) return;
    if (ModelDocument* document = currentDocument())
      currentConnection_ =
          connect(&document->model(), &ViewerModel::changed, this, &ViewerWindow::refreshTitle);
    refreshTitle();
    // The keyboard follows the tab to what it shows.
    if (auto* page = static_cast<TabPage*>(tabs_->currentWidget()))
      if (ViewerView* view = page->makeView(settingsCommand_))
        if (QWidget* target = view->focusTarget()) target->setFocus(Qt::OtherFocusReason);
    if (controller_) controller_->currentTabChanged(this);
  });
  onAnySettingChanged(controller.settings(), this, [this] { refreshTitle(); });

  toolbar_ = new ViewerToolbar(*this);
  addToolBar(Qt::TopToolBarArea, toolbar_);

  subtitle_ = new QLabel(this);
  subtitle_->setTextFormat(Qt::PlainText);
  subtitle_->setContentsMargins(8, 0, 8, 0);
  readInPart_ = new QToolButton(this);
  readInPart_->setObjectName(QStringLiteral("readInPart"));
  readInPart_->setText(tr("Read in part: see the inspector"));
  readInPart_->setAccessibleName(readInPart_->text());
  readInPart_->setIcon(symbolIcon(Symbol::exclamationmarkTriangle, kWarningColor));
  readInPart_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  readInPart_->setAutoRaise(true);
  // Reached with Tab after the inspector; a click leaves the keyboard where
  // it is.
  readInPart_->setFocusPolicy(Qt::TabFocus);
  readInPart_->hide();
  connect(readInPart_, &QToolButton::clicked, this, &ViewerWindow::revealReadInPart);
  statusBar()->addWidget(subtitle_);
  statusBar()->addWidget(readInPart_);
  statusBar()->addWidget(new QWidget(this), 1);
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
  // most recently active window. Either way the frame stays on the screen
  // it lands on, and a window too large for it is shrunk.
  ViewerWindow* previous = nullptr;
  for (const QPointer<ViewerWindow>& window : controller_->windows())
    if (window && window != this && window->isVisible()) {
      previous = window;
      break;
    }
  if (previous) {
    resize(previous->size());
    move(previous->pos() + QPoint(cascadeOffset, cascadeOffset));
    render::fitToScreen(*this, render::ScreenPlacement::kept, previous->screen());
    return;
  }
  const QByteArray saved = controller_->store().value(QLatin1String(geometryKey)).toByteArray();
  if (!saved.isEmpty() && restoreGeometry(saved)) {
    render::fitToScreen(*this, render::ScreenPlacement::kept);
    return;
  }
  render::fitToScreen(*this, render::ScreenPlacement::centred, QGuiApplication::primaryScreen());
}

void ViewerWindow::addDocument(ModelDocument* document, bool makeCurrent) {
  auto* page = new TabPage(*document, tabs_);
  const QString name = document->model().fileName();
  const int index = tabs_->addTab(page, name);
  tabs_->setTabToolTip(index, document->path());
  tabs_->tabBar()->setAccessibleTabName(index, name);
  if (!tabFitDeferred_) fitTabTexts();
  if (makeCurrent) tabs_->setCurrentIndex(index);
}

void ViewerWindow::setTabFitDeferred(bool deferred) {
  if (deferred == tabFitDeferred_) return;
  tabFitDeferred_ = deferred;
  auto* bar = static_cast<TabBar*>(tabs_->tabBar());
  bar->setLayingOutRoughly(deferred);
  if (!deferred) fitTabTexts();
}

void ViewerWindow::fitTabTexts() {
  QTabBar* bar = tabs_->tabBar();
  const int count = tabs_->count();
  QStringList names;
  for (int i = 0; i < count; ++i) {
    auto* page = static_cast<TabPage*>(tabs_->widget(i));
    names << (page->document() ? page->document()->model().fileName() : bar->tabText(i));
  }
  const QFontMetrics metrics = bar->fontMetrics();
  auto width = [&metrics](const QString& text) { return metrics.size(Qt::TextShowMnemonic, text).width(); };
  std::vector<int> widths;
  widths.reserve(static_cast<size_t>(count));
  for (const QString& name : names) widths.push_back(width(name));
  // While the bar is hidden (one tab) only the widest limit applies.
  int limit = maximumTabTextWidth;
  if (count > 0 && !bar->isHidden()) {
    // What a tab takes besides its text (margins, close button), as laid out.
    const int overhead = std::max(0, bar->tabRect(0).width() - width(bar->tabText(0)));
    limit = rowTextLimit(widths, tabs_->width() - count * overhead,
                         width(QString(minimumTabTextCharacters, QLatin1Char('x'))), maximumTabTextWidth);
  }
  const QStringList texts = distinctElidedTexts(names, widths, limit, width);
  QList<int> changed;
  for (int i = 0; i < count; ++i)
    if (bar->tabText(i) != texts[i]) changed << i;
  // Each new text lays the bar out again: many are set roughly, then the
  // bar is laid out once.
  auto* tabBar = static_cast<TabBar*>(bar);
  const bool rough = changed.size() > 1 && !tabBar->isLayingOutRoughly();
  if (rough) tabBar->setLayingOutRoughly(true);
  for (int i : changed) bar->setTabText(i, texts[i]);
  if (rough) tabBar->setLayingOutRoughly(false);
}

void ViewerWindow::stepTab(int step) {
  const int count = tabs_->count();
  if (count < 2) return;
  tabs_->setCurrentIndex(((tabs_->currentIndex() + step) % count + count) % count);
}

void ViewerWindow::setSettingsCommand(QAction* command) {
  settingsCommand_ = command;
  for (int i = 0; i < tabs_->count(); ++i)
    if (ViewerView* view = static_cast<TabPage*>(tabs_->widget(i))->view()) view->setSettingsCommand(command);
}

void ViewerWindow::selectDocument(ModelDocument* document) {
  if (TabPage* page = pageOf(document)) tabs_->setCurrentWidget(page);
}

void ViewerWindow::removeDocument(ModelDocument* document) {
  TabPage* page = pageOf(document);
  if (!page) return;
  tabs_->removeTab(tabs_->indexOf(page));
  page->deleteLater();
  if (!tabFitDeferred_) fitTabTexts();
  if (tabs_->count() == 0 && !closing_) close();
}

void ViewerWindow::releaseViews() {
  setTabFitDeferred(true);
  for (int i = 0; i < tabs_->count(); ++i) tabs_->widget(i)->deleteLater();
}

bool ViewerWindow::contains(const ModelDocument* document) const { return pageOf(document); }

std::vector<ModelDocument*> ViewerWindow::documents() const {
  std::vector<ModelDocument*> out;
  for (int i = 0; i < tabs_->count(); ++i)
    if (ModelDocument* document = static_cast<TabPage*>(tabs_->widget(i))->document()) out.push_back(document);
  return out;
}

ModelDocument* ViewerWindow::currentDocument() const {
  auto* page = static_cast<TabPage*>(tabs_->currentWidget());
  return page ? page->document() : nullptr;
}

ViewerWindow::TabPage* ViewerWindow::pageOf(const ModelDocument* document) const {
  for (int i = 0; i < tabs_->count(); ++i) {
    auto* page = static_cast<TabPage*>(tabs_->widget(i));
    if (page->document() == document) return page;
  }
  return nullptr;
}

ViewerView* ViewerWindow::viewOf(const ModelDocument* document) const {
  TabPage* page = pageOf(document);
  return page ? page->makeView(settingsCommand_) : nullptr;
}

ViewerView* ViewerWindow::currentView() const {
  auto* page = static_cast<TabPage*>(tabs_->currentWidget());
  return page ? page->view() : nullptr;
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
  setWindowTitle(document ? titleName(document->model().fileName()) : QString());
  const QString text = subtitle();
  if (subtitle_->text() != text) subtitle_->setText(text);
  refreshReadInPart();
  emit stateChanged();
}

void ViewerWindow::refreshReadInPart() {
  ModelDocument* document = currentDocument();
  const std::optional<InspectorRows> rows =
      document && controller_ ? InspectorModel::rows(document->model(), controller_->settings(), QLocale())
                              : std::nullopt;
  QStringList leftOut;
  if (rows)
    for (qsizetype i : rows->readInPart) leftOut << rows->warnings.at(i);
  // Told only when it changes: a reader speaks a focused object's
  // description again at every change.
  const QString description = leftOut.join(QLatin1Char(' '));
  if (readInPart_->accessibleDescription() != description) readInPart_->setAccessibleDescription(description);
  readInPart_->setVisible(!leftOut.isEmpty());
}

void ViewerWindow::revealReadInPart() {
  ViewerView* view = currentView();
  if (!view) return;
  view->model().setShowInspector(true);
  view->inspector()->revealReadInPart();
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
  ViewerView* view = currentView();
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

bool ViewerWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tabs_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
    fitTabTexts();
  return QMainWindow::eventFilter(watched, event);
}

bool ViewerWindow::focusNextPrevChild(bool next) {
  // A tab going to the back takes the focus out of sight with it; choosing
  // the other tab puts the keyboard on what that one shows, with no stop in
  // between.
  for (QWidget* w = focusWidget(); w && w != tabs_; w = w->parentWidget())
    if (w->isHidden() && tabs_->indexOf(w) >= 0) return true;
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
