// The application's commands and policies: start-up, the open dialog, the
// about box, the product page, the support mail, quitting, and the
// singleton windows (welcome, settings, batch) that other parts register.
//
// Closing the last window quits, except while a batch runs: then the process
// quits when the batch ends with no window open. Quitting closes every
// window (which cancels its work) and lets the work runner set every flag
// and wait at most 3 s. GUI thread only.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/viewer/viewer_model.h"

class QSettings;

namespace quenlo::app {

class AppSettings;
class DocumentController;
class MainMenu;
class UpdateController;
class ViewerWindow;

class AppDelegate final : public QObject {
  Q_OBJECT

 public:
  // The credits line under the product name in the about box.
  static constexpr const char* creditsText = "Check 3D print files before you print.";

  // Makes a singleton window on its first request.
  using WindowMaker = std::function<QWidget*()>;

  // `services` are what the viewer models run their work with.
  AppDelegate(AppSettings& settings, QSettings& store, ViewerServices services = {},
              QObject* parent = nullptr);
  ~AppDelegate() override;

  AppSettings& settings() const { return *settings_; }
  DocumentController& documents() const { return *documents_; }
  MainMenu& menu() const { return *menu_; }

  // The start-up steps after the application object exists: warm up the
  // renderer, open the files of the command line (paths as bytes), and, on
  // the next turn of the event loop, show the welcome window when no
  // document is open.
  void launch(const QList<QByteArray>& files);
  // A request of another launch: its files (paths as bytes), or with none a
  // window.
  void handleInstanceRequest(const QList<QByteArray>& paths);

  // The product's web page and the support mail for a version.
  static QUrl productPageUrl();
  static QUrl supportMailUrl(const QString& version);

  // Menu commands.
  void showAbout();
  void checkForUpdates();
  void openWebsite();
  void contactSupport();
  void openDocument();
  void showWelcome();
  void showSettings();
  void showBatch();
  void quit();

  // The singleton windows, registered by their own parts.
  void registerWelcomeWindow(WindowMaker maker);
  void registerSettingsWindow(WindowMaker maker);
  void registerBatchWindow(WindowMaker maker);
  QWidget* welcomeWindow() const { return welcomeWindow_; }

  // The update controller (none when the build configures no updates);
  // Check for Updates… opens the product page without one.
  void setUpdater(UpdateController* updater);
  UpdateController* updater() const;

  // While a batch runs the last window's closing does not quit.
  void setBatchRunning(bool running);
  bool isBatchRunning() const { return batchRunning_; }

 signals:
  void quitRequested();

 private:
  ViewerWindow* makeViewerWindow(DocumentController& controller);
  void showSingleton(QPointer<QWidget>& window, const WindowMaker& maker, bool centerEveryTime);
  void showWelcomeIfNoDocuments();
  void quitIfNoWindow();
  void openExternal(const QUrl& url);
  bool hasVisibleWindow() const;

  AppSettings* settings_;
  QSettings* store_;
  std::unique_ptr<DocumentController> documents_;
  std::unique_ptr<MainMenu> menu_;
  WindowMaker makeWelcome_;
  WindowMaker makeSettings_;
  WindowMaker makeBatch_;
  QPointer<QWidget> welcomeWindow_;
  QPointer<QWidget> settingsWindow_;
  QPointer<QWidget> batchWindow_;
  QPointer<UpdateController> updater_;
  bool batchRunning_ = false;
  bool quitting_ = false;
};

}  // namespace quenlo::app
