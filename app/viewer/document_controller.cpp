#include "app/viewer/document_controller.h"

#include <QApplication>
#include <QSettings>

#include <algorithm>

#include "app/base/model_files.h"
#include "app/base/path_bytes.h"
#include "app/platform/alerts.h"
#include "app/platform/platform_services.h"
#include "app/viewer/model_document.h"
#include "app/viewer/viewer_window.h"

namespace quenlo::app {
namespace {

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
  connect(qApp, &QApplication::focusChanged, this, [this] { emit currentChanged(); });
}

DocumentController::~DocumentController() {
  disconnect(currentModelConnection_);
  // The windows show the documents: they go first.
  for (const QPointer<ViewerWindow>& window : windows_)
    if (window) window->detachController();
  for (const QPointer<ViewerWindow>& window : windows_) delete window.data();
  for (ModelDocument* document : documents_) delete document;
  documents_.clear();
}

DocumentController* DocumentController::shared() { return sharedController(); }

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
  OpenFailures failures;
  for (const QByteArray& path : paths) openExplicitly(absolutePathBytes(path), failures);
  reportFailures(failures);
}

ModelDocument* DocumentController::openExplicitly(const QByteArray& path, OpenFailures& failures) {
  ExplicitOpen found = explicitlyOpenableFile(path);
  if (found.canonicalPath) return openDocument(*found.canonicalPath);
  failures.add({path, std::move(found.reason)});
  return nullptr;
}

void DocumentController::reportFailures(const OpenFailures& failures) {
  if (failures.count == 0) return;
  Alerts& alerts = *platformServices().alerts;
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

ModelDocument* DocumentController::openDocument(const QByteArray& canonicalPath) {
  record(canonicalPath);
  if (ModelDocument* open = documentFor(canonicalPath)) {
    if (ViewerWindow* window = windowOf(open)) {
      window->selectDocument(open);
      window->showAndRaise();
      emit modelShown();
    }
    return open;
  }
  auto* document = new ModelDocument(canonicalPath, *settings_, services_);
  documents_.push_back(document);
  connect(&document->actions(), &ViewerActions::showExportChanged, this, [this, document](bool show) {
    if (show) emit exportRequested(document);
  });
  ViewerWindow* window = nullptr;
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
  window->addDocument(document);
  window->showAndRaise();
  emit modelShown();
  document->model().load();
  emit documentsChanged();
  emit currentChanged();
  return document;
}

void DocumentController::closeDocument(ModelDocument* document) {
  const auto it = std::find(documents_.begin(), documents_.end(), document);
  if (it == documents_.end()) return;
  document->model().cancelWork();
  documents_.erase(it);
  if (ViewerWindow* window = windowOf(document)) window->removeDocument(document);
  document->deleteLater();
  emit documentsChanged();
  emit currentChanged();
}

ModelDocument* DocumentController::documentFor(const QByteArray& canonicalPath) const {
  for (ModelDocument* document : documents_)
    if (document->filePath() == canonicalPath) return document;
  return nullptr;
}

ViewerWindow* DocumentController::windowOf(const ModelDocument* document) const {
  for (const QPointer<ViewerWindow>& window : windows_)
    if (window && window->contains(document)) return window;
  return nullptr;
}

QList<QByteArray> DocumentController::recentDocuments() const {
  // A store written by hand may hold any number; only the newest count.
  const QStringList stored =
      store_->value(QLatin1String(recentDocumentsKey)).toStringList().mid(0, maxRecentDocuments);
  QList<QByteArray> paths;
  for (const QString& text : stored) paths << pathFromStoredText(text);
  return paths;
}

void DocumentController::record(const QByteArray& path) {
  QList<QByteArray> recent = recentDocuments();
  recent.removeAll(path);
  recent.prepend(path);
  while (recent.size() > maxRecentDocuments) recent.removeLast();
  QStringList stored;
  for (const QByteArray& each : recent) stored << storedPathText(each);
  store_->setValue(QLatin1String(recentDocumentsKey), stored);
  emit recentDocumentsChanged();
}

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
  for (ModelDocument* document : window->documents()) closeDocument(document);
  windows_.removeAll(QPointer<ViewerWindow>(window));
  watchCurrentModel();
  emit currentChanged();
}

void DocumentController::currentTabChanged(ViewerWindow*) {
  watchCurrentModel();
  emit currentChanged();
}

void DocumentController::watchCurrentModel() {
  disconnect(currentModelConnection_);
  ViewerWindow* window = windows_.isEmpty() ? nullptr : windows_.first().data();
  ModelDocument* document = window ? window->currentDocument() : nullptr;
  if (document)
    currentModelConnection_ =
        connect(&document->model(), &ViewerModel::changed, this, &DocumentController::currentChanged);
}

}  // namespace quenlo::app
