// The open documents and their viewer windows.
//
// Paths are the bytes the file system names them by (app/base/path_bytes.h).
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
  // working folder; those that fail share one alert.
  void openFiles(const QList<QByteArray>& paths);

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

 private:
  ModelDocument* openDocument(const QByteArray& canonicalPath);
  // The document of an explicit open, or nothing with the failure noted.
  ModelDocument* openExplicitly(const QByteArray& path, OpenFailures& failures);
  // Shows the failures in the open-error alert, or adds them to it while it
  // is open.
  void reportFailures(const OpenFailures& failures);
  void record(const QByteArray& path);
  void watchCurrentModel();

  AppSettings* settings_;
  QSettings* store_;
  WindowFactory makeWindow_;
  ViewerModel::Services services_;
  std::vector<ModelDocument*> documents_;
  QList<QPointer<ViewerWindow>> windows_;
  QMetaObject::Connection currentModelConnection_;
  quint64 failureAlert_ = 0;     // the open-error alert last shown
  OpenFailures alertFailures_;  // what it shows
};

}  // namespace quenlo::app
