// The open documents and their viewer windows.
//
// Paths are the bytes the file system names them by (app/base/path_bytes.h).
// A request of many paths opens in steps of at most stepTime, with the event
// loop running between them, so windows paint and hand-overs are answered
// while it opens; a later request goes before what is left of an earlier
// one. The first file of a request comes to the front at once, the others
// open as tabs behind it, and the last one comes to the front when the
// request is done (unless another tab was chosen meanwhile). What one file
// costs does not grow with the number open: the recent list is written,
// the tab names fitted and the changes announced once per step.
// Explicit opens take any regular file, drops only model files. The paths
// of one explicit request (a command line, a hand-over, an open dialog's
// answer, a recent file) that cannot be opened at all are reported in one
// alert (app/base/open_error_text.h); while it is open, the failures of
// later requests join it, so there is never more than one.
// One document per canonical path: opening a file that is open selects its
// tab and raises its window. A new document joins the most recently active
// viewer window as a new tab, or gets a new window when none is open. Every
// open is recorded in "recentDocuments" (canonical paths, newest first, at
// most maxRecentDocuments; a path that is not UTF-8 as storedPathText keeps
// it). Closing a tab or a window cancels the work of its documents and
// releases them; nothing asks to save.
//
// GUI thread only.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QHash>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "app/base/open_error_text.h"
#include "app/viewer/viewer_model.h"

class QSettings;

namespace quenlo::app {

class AppSettings;
class ModelDocument;
class ViewerWindow;

class DocumentController final : public QObject {
  Q_OBJECT

 public:
  static constexpr int maxRecentDocuments = 10;
  // How long one step of opening may keep the event loop waiting (a file
  // that takes longer still opens whole).
  static constexpr std::chrono::milliseconds stepTime{25};
  static constexpr const char* recentDocumentsKey = "recentDocuments";

  // Makes a viewer window for this controller (the menu bar and the rest of
  // the window are the factory's business).
  using WindowFactory = std::function<ViewerWindow*(DocumentController&)>;

  // `store` keeps the recent documents and the window geometry.
  DocumentController(AppSettings& settings, QSettings& store, WindowFactory makeWindow,
                     ViewerModel::Services services = {}, QObject* parent = nullptr);
  ~DocumentController() override;

  // The application's controller (the first one made and still alive).
  static DocumentController* shared();

  AppSettings& settings() const { return *settings_; }
  QSettings& store() const { return *store_; }

  // Opens a local regular model file (openableModelFile); nothing for any
  // other path. Returns the document, new or already open. Drops use it.
  ModelDocument* openModelFile(const QByteArray& path);
  ModelDocument* openModelFile(const QString& path) { return openModelFile(QFile::encodeName(path)); }
  // An explicit open: any local regular file goes to the loader (a file of
  // another kind shows what it is in the failure panel); a missing path, a
  // folder, another kind of entry or a path with a NUL byte gets the
  // open-error alert with the reason. Returns the document, new or already
  // open.
  ModelDocument* openFile(const QByteArray& path);
  ModelDocument* openFile(const QString& path) { return openFile(QFile::encodeName(path)); }
  // The explicit open of each path in order, relative ones taken from the
  // working folder; those that fail share one alert, shown when the request
  // is done. The first step runs before this returns.
  void openFiles(const QList<QByteArray>& paths);
  // Whether paths of a request are still waiting to open.
  bool isOpening() const { return !requests_.empty(); }

  // Cancels the document's work, removes its tab and releases it.
  void closeDocument(ModelDocument* document);

  const std::vector<ModelDocument*>& documents() const { return documents_; }
  ModelDocument* documentFor(const QByteArray& canonicalPath) const;
  ViewerWindow* windowOf(const ModelDocument* document) const;
  // The recent documents, newest first.
  QList<QByteArray> recentDocuments() const;

  // Viewer windows, the most recently active first.
  const QList<QPointer<ViewerWindow>>& windows() const { return windows_; }
  // The active window when it is a viewer window, else none.
  ViewerWindow* keyWindow() const;
  // The document of the key window's current tab.
  ModelDocument* currentDocument() const;

  // Called by the windows.
  void windowActivated(ViewerWindow* window);
  void windowClosed(ViewerWindow* window);
  void currentTabChanged(ViewerWindow* window);

 signals:
  void documentsChanged();
  void recentDocumentsChanged();
  // The key window, its current tab or that document's state changed.
  void currentChanged();
  // The menu's or the toolbar's Export asked for a sheet over the document's
  // window; the shell presents it.
  void exportRequested(ModelDocument* document);
  // A model was opened and its window raised, in a new window or as a tab
  // (also when it was open already and comes to the front).
  void modelShown();
  // Every request has opened all its paths.
  void openingFinished();

 private:
  // A request of openFiles and how far it has come.
  struct OpenRequest {
    QList<QByteArray> paths;
    qsizetype next = 0;
    OpenFailures failures;
    QPointer<ModelDocument> first;  // the document it put in front
    QPointer<ModelDocument> last;
  };

  // `inFront`: select the document's tab and raise its window; else its tab
  // goes behind the current one.
  ModelDocument* openDocument(const QByteArray& canonicalPath, bool inFront = true);
  // The document of an explicit open, or nothing with the failure noted.
  ModelDocument* openExplicitly(const QByteArray& path, OpenFailures& failures, bool inFront = true);
  // Opens paths of the waiting requests for at most stepTime; the next step
  // is queued while any are left.
  void openStep();
  void finishRequest(OpenRequest& request);
  // Ends a step: the recent list written and the changes announced once.
  void flushChanges();
  void announceChanges();
  // Releases documents whose window is closing (its tabs go with it).
  void releaseDocuments(const std::vector<ModelDocument*>& documents);
  // Shows the failures in the open-error alert, or adds them to it while it
  // is open.
  void reportFailures(const OpenFailures& failures);
  // Puts the paths opened, the last one newest, at the top of the recent
  // documents.
  void record(const QList<QByteArray>& opened);
  void watchCurrentModel();

  AppSettings* settings_;
  QSettings* store_;
  WindowFactory makeWindow_;
  ViewerModel::Services services_;
  std::vector<ModelDocument*> documents_;
  QHash<QByteArray, ModelDocument*> byPath_;
  QHash<const ModelDocument*, QPointer<ViewerWindow>> windowOf_;
  QList<QPointer<ViewerWindow>> windows_;
  std::deque<OpenRequest> requests_;  // the newest first
  QTimer stepTimer_;
  bool stepping_ = false;
  // Gathered during a step, written or announced at its end.
  QList<QByteArray> unrecorded_;
  bool documentsChanged_ = false;
  bool shown_ = false;
  QList<QPointer<ViewerWindow>> deferredWindows_;
  QMetaObject::Connection currentModelConnection_;
  quint64 failureAlert_ = 0;     // the open-error alert last shown
  OpenFailures alertFailures_;  // what it shows
};

}  // namespace quenlo::app
