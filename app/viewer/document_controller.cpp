/*
 * Opens model files as documents in the tabs of windows and keeps track of which document, path
 * and window belong together. Requests for several files wait in requests_, and openStep opens
 * them in time slices, so the event loop runs in between. While a step runs, openDocument holds
 * back its announcements, and flushChanges makes them once at the end. windows_ has the latest
 * activated window first; both the window for a new tab and the watched model are chosen by that
 * order. closeDocument ends one tab, windowClosed a whole window.
 */
#include "app/viewer/document_controller.h"

#include <QApplication>
#include <QSettings>

#include <QSet>

#include <algorithm>

#include "app/base/model_files.h"
#include "app/base/path_bytes.h"
#include "app/platform/alerts.h"
#include "app/platform/platform_services.h"
#include "app/viewer/model_document.h"
#include "app/viewer/viewer_window.h"

namespace quenlo::app {
namespace {

// A QPointer clears itself when the controller is destroyed, so shared() then gives null and the
// next controller constructed takes the place. While one lives, later ones do not replace it.
QPointer<DocumentController>& sharedController() {
  static QPointer<DocumentController> controller;
  return controller;
}

}  // namespace

DocumentController::DocumentController(AppSettings& settings, QSettings& store,
                                       WindowFactory makeWindow, ViewerModel::Services services,
                                       QObject* parent)
    : QObject(parent),
      settings_(&settings),
      store_(&store),
      makeWindow_(std::move(makeWindow)),
      services_(std::move(services)) {
  if (!sharedController()) sharedController() = this;
  // The current document depends on which window is active, and that can change without any call
  // to this class.
  connect(qApp, &QApplication::focusChanged, this, [this] { emit currentChanged(); });
  stepTimer_.setSingleShot(true);
  stepTimer_.setInterval(0);
  connect(&stepTimer_, &QTimer::timeout, this, &DocumentController::openStep);
}

DocumentController::~DocumentController() {
  // The queue is emptied first, so no waiting file is opened while windows and documents go.
  stepTimer_.stop();
  requests_.clear();
  disconnect(currentModelConnection_);
  // The windows show the documents: they go first.
  for (const QPointer<ViewerWindow>& window : windows_)
    if (window) window->detachController();
  for (const QPointer<ViewerWindow>& window : windows_) delete window.data();
  for (ModelDocument* document : documents_) delete document;
  documents_.clear();
}

DocumentController* DocumentController::shared() { return sharedController(); }

// Gives null for a file that cannot be opened and reports no failure, unlike openFile.
ModelDocument* DocumentController::openModelFile(const QByteArray& path) {
  const std::optional<QByteArray> canonical = openableModelFile(path);
  if (!canonical) return nullptr;
  return openDocument(*canonical);
}

ModelDocument* DocumentController::openFile(const QByteArray& path) {
  OpenFailures failures;
  ModelDocument* document = openExplicitly(path, failures);
  reportFailures(failures);
  return document;
}

void DocumentController::openFiles(const QList<QByteArray>& paths) {
  if (paths.isEmpty()) return;
  OpenRequest request;
  request.paths = paths;
  // The newest request goes ahead of those still waiting. During a step it is only queued, and the
  // running step or the timer takes it up.
  requests_.push_front(std::move(request));
  if (!stepping_) openStep();
}

// Tries at least one waiting file per call, since the clock is read after each. If time runs out
// after two of three files, the request goes back to the front with next at 2 and the timer brings
// the third; if it runs out with the third, the request is finished in the same step.
void DocumentController::openStep() {
  if (stepping_) return;
  stepping_ = true;
  const auto deadline = std::chrono::steady_clock::now() + stepTime;
  bool timeLeft = true;
  while (timeLeft && !requests_.empty()) {
    OpenRequest request = std::move(requests_.front());
    requests_.pop_front();
    while (timeLeft && request.next < request.paths.size()) {
      const QByteArray path = absolutePathBytes(request.paths[request.next++]);
      // The first file comes to the front at once; the others wait behind it.
      if (ModelDocument* document = openExplicitly(path, request.failures, !request.first)) {
        // A path that fails does not count: when the first one fails, the next that opens comes to
        // the front in its place.
        if (!request.first) request.first = document;
        request.last = document;
      }
      timeLeft = std::chrono::steady_clock::now() < deadline;
    }
    if (request.next < request.paths.size()) {
      requests_.push_front(std::move(request));
      break;
    }
    finishRequest(request);
  }
  // stepping_ stays set during these signals, so a receiver that calls openFiles queues its
  // request instead of starting a step inside this one.
  flushChanges();
  stepping_ = false;
  if (!requests_.empty()) {
    stepTimer_.start();
    return;
  }
  emit openingFinished();
}

void DocumentController::finishRequest(OpenRequest& request) {
  // The last file comes to the front, unless another tab was chosen while
  // the request opened.
  if (request.last && request.last != request.first) {
    ViewerWindow* window = windowOf(request.last);
    ViewerWindow* firstWindow = request.first ? windowOf(request.first) : nullptr;
    if (window && (!firstWindow || firstWindow->currentDocument() == request.first.data())) {
      window->selectDocument(request.last);
      window->showAndRaise();
      shown_ = true;
    }
  }
  reportFailures(request.failures);
}

ModelDocument* DocumentController::openExplicitly(const QByteArray& path, OpenFailures& failures, bool inFront) {
  ExplicitOpen found = explicitlyOpenableFile(path);
  if (found.canonicalPath) return openDocument(*found.canonicalPath, inFront);
  failures.add({path, std::move(found.reason)});
  return nullptr;
}

void DocumentController::reportFailures(const OpenFailures& failures) {
  if (failures.count == 0) return;
  Alerts& alerts = *platformServices().alerts;
  // An alert shown earlier is extended with the new failures. When updateError returns false, the
  // joined list is dropped and a new alert starts with the new failures alone.
  if (failureAlert_ != 0) {
    OpenFailures joined = alertFailures_;
    joined.add(failures);
    const OpenErrorText text = openErrorText(joined);
    if (alerts.updateError(failureAlert_, text.text, text.details)) {
      alertFailures_ = std::move(joined);
      return;
    }
  }
  alertFailures_ = failures;
  const OpenErrorText text = openErrorText(failures);
  failureAlert_ = alerts.showUpdatableError(QApplication::activeWindow(), text.text, text.details);
}

ModelDocument* DocumentController::openDocument(const QByteArray& canonicalPath, bool inFront) {
  // Noted even when the document is already open, so opening it again moves it to the top of the
  // recent list.
  unrecorded_ << canonicalPath;
  if (ModelDocument* open = documentFor(canonicalPath)) {
    if (ViewerWindow* window = windowOf(open); window && inFront) {
      window->selectDocument(open);
      window->showAndRaise();
      shown_ = true;
    }
    if (!stepping_) flushChanges();
    return open;
  }
  auto* document = new ModelDocument(canonicalPath, *settings_, services_);
  documents_.push_back(document);
  byPath_.insert(canonicalPath, document);
  connect(&document->actions(), &ViewerActions::showExportChanged, this, [this, document](bool show) {
    if (show) emit exportRequested(document);
  });
  ViewerWindow* window = nullptr;
  // windowActivated puts its window at the front, so this search prefers the one activated last.
  for (const QPointer<ViewerWindow>& candidate : windows_) {
    if (candidate && !candidate->isClosing()) {
      window = candidate;
      break;
    }
  }
  if (!window) {
    window = makeWindow_(*this);
    windows_.append(window);
  }
  windowOf_.insert(document, window);
  // The names of the tabs are fitted once, when the step ends.
  if (stepping_ && !deferredWindows_.contains(window)) {
    window->setTabFitDeferred(true);
    deferredWindows_ << window;
  }
  window->addDocument(document, inFront);
  // A hidden window is shown even for a file that is to stay behind another tab.
  if (inFront || !window->isVisible()) {
    window->showAndRaise();
    shown_ = true;
  }
  document->model().load();
  documentsChanged_ = true;
  if (!stepping_) flushChanges();
  return document;
}

// Each pending value is emptied before it is acted on, so a nested call does not announce it
// twice. Twenty new files opened in one step give one record and one documentsChanged.
void DocumentController::flushChanges() {
  for (const QPointer<ViewerWindow>& window : std::exchange(deferredWindows_, {}))
    if (window) window->setTabFitDeferred(false);
  if (!unrecorded_.isEmpty()) record(std::exchange(unrecorded_, {}));
  if (std::exchange(shown_, false)) emit modelShown();
  if (std::exchange(documentsChanged_, false)) announceChanges();
}

void DocumentController::announceChanges() {
  emit documentsChanged();
  emit currentChanged();
}

void DocumentController::closeDocument(ModelDocument* document) {
  // The pointer is only compared until it is found here, so closing a document a second time does
  // nothing.
  const auto it = std::find(documents_.begin(), documents_.end(), document);
  if (it == documents_.end()) return;
  document->model().cancelWork();
  documents_.erase(it);
  byPath_.remove(document->filePath());
  if (ViewerWindow* window = windowOf_.take(document)) window->removeDocument(document);
  document->deleteLater();
  announceChanges();
}

// Serves windowClosed, where the whole window goes: no tab is removed one by one, and the change
// is announced once for all.
void DocumentController::releaseDocuments(const std::vector<ModelDocument*>& documents) {
  if (documents.empty()) return;
  const QSet<ModelDocument*> gone(documents.begin(), documents.end());
  for (ModelDocument* document : documents) {
    document->model().cancelWork();
    byPath_.remove(document->filePath());
    windowOf_.remove(document);
    document->deleteLater();
  }
  std::erase_if(documents_, [&gone](ModelDocument* document) { return gone.contains(document); });
  announceChanges();
}

ModelDocument* DocumentController::documentFor(const QByteArray& canonicalPath) const {
  return byPath_.value(canonicalPath, nullptr);
}

ViewerWindow* DocumentController::windowOf(const ModelDocument* document) const {
  return windowOf_.value(document);
}

QList<QByteArray> DocumentController::recentDocuments() const {
  // A store written by hand may hold any number; only the newest count.
  const QStringList stored =
      store_->value(QLatin1String(recentDocumentsKey)).toStringList().mid(0, maxRecentDocuments);
  QList<QByteArray> paths;
  for (const QString& text : stored) paths << pathFromStoredText(text);
  return paths;
}

void DocumentController::record(const QList<QByteArray>& opened) {
  // The newest first: the latest distinct paths opened, then the older
  // entries that are not among them.
  QList<QByteArray> recent;
  // With room for three, opening A, B, A over a stored C, B gives A, B, C: the repeated A and the
  // older B are skipped.
  for (auto it = opened.crbegin(); it != opened.crend() && recent.size() < maxRecentDocuments; ++it)
    if (!recent.contains(*it)) recent << *it;
  for (const QByteArray& older : recentDocuments()) {
    if (recent.size() >= maxRecentDocuments) break;
    if (!recent.contains(older)) recent << older;
  }
  QStringList stored;
  for (const QByteArray& each : recent) stored << storedPathText(each);
  store_->setValue(QLatin1String(recentDocumentsKey), stored);
  emit recentDocumentsChanged();
}

// Null while none of these windows is active, and currentDocument is then null too;
// watchCurrentModel goes by the first window in the list instead.
ViewerWindow* DocumentController::keyWindow() const {
  for (const QPointer<ViewerWindow>& window : windows_)
    if (window && window->isActiveWindow() && !window->isClosing()) return window;
  return nullptr;
}

ModelDocument* DocumentController::currentDocument() const {
  ViewerWindow* window = keyWindow();
  return window ? window->currentDocument() : nullptr;
}

void DocumentController::windowActivated(ViewerWindow* window) {
  windows_.removeAll(QPointer<ViewerWindow>(window));
  windows_.prepend(window);
  watchCurrentModel();
  emit currentChanged();
}

void DocumentController::windowClosed(ViewerWindow* window) {
  // The tabs go with the window: its views are released before the
  // documents they show.
  const std::vector<ModelDocument*> shown = window->documents();
  window->releaseViews();
  releaseDocuments(shown);
  // This has to come before watchCurrentModel, which then turns to the next window in the order.
  windows_.removeAll(QPointer<ViewerWindow>(window));
  watchCurrentModel();
  emit currentChanged();
}

void DocumentController::currentTabChanged(ViewerWindow*) {
  watchCurrentModel();
  emit currentChanged();
}

void DocumentController::watchCurrentModel() {
  // Without this, the model watched before would go on emitting currentChanged.
  disconnect(currentModelConnection_);
  ViewerWindow* window = windows_.isEmpty() ? nullptr : windows_.first().data();
  ModelDocument* document = window ? window->currentDocument() : nullptr;
  if (document)
    currentModelConnection_ =
        connect(&document->model(), &ViewerModel::changed, this, &DocumentController::currentChanged);
}

}  // namespace quenlo::app
