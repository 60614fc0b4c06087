/*
 * Ties the document controller, the main menu and the on-demand windows into one running
 * application and decides when it ends. Paths from start-up, another launch or the open dialog go
 * to the document controller, which calls back here for its viewer windows. The other windows come
 * from registered makers and pass through showSingleton. The last window closing, a batch ending
 * and an empty start-up all lead to quitIfNoWindow, which weighs the quitting and batch flags
 * against the windows still visible.
 */
#include "app/app_delegate.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>
#include <QUrlQuery>

#include "app/base/app_settings.h"
#include "app/base/build_config.h"
#include "app/base/path_bytes.h"
#include "app/convert/export_sheet.h"
#include "app/main_menu.h"
#include "app/platform/alerts.h"
#include "app/platform/desktop.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/platform_services.h"
#include "app/viewer/document_controller.h"
#include "app/viewer/model_document.h"
#include "app/viewer/viewer_window.h"
#include "app/windows/update_controller.h"
#include "core/report/product.h"
#include "render/viewport/viewport_controller.h"

namespace quenlo::app {

AppDelegate::AppDelegate(AppSettings& settings, QSettings& store, ViewerServices services,
                         QObject* parent)
    : QObject(parent), settings_(&settings), store_(&store) {
  // The controller must exist before the menu, which takes a reference to it. Its window callback
  // uses menu_, still null at this point, so no viewer window may be requested until the menu has
  // been made.
  documents_ = std::make_unique<DocumentController>(
      settings, store, [this](DocumentController& controller) { return makeViewerWindow(controller); },
      std::move(services));
  menu_ = std::make_unique<MainMenu>(*this, *documents_, settings);
  // The viewer asks for the export sheet; it opens over the document's window.
  connect(documents_.get(), &DocumentController::exportRequested, this, [this](ModelDocument* document) {
    ExportSheet::present(document->model(), document->actions(), document->model().settings(),
                         documents_->windowOf(document));
  });
  // The welcome window closes whenever a model opens, as a window or a tab
  // (it stays for later).
  connect(documents_.get(), &DocumentController::modelShown, this, [this] {
    if (welcomeWindow_) welcomeWindow_->hide();
  });
  // Closing the last window quits unless a batch runs; the rule is ours.
  qApp->setQuitOnLastWindowClosed(false);
  connect(qApp, &QGuiApplication::lastWindowClosed, this, &AppDelegate::quitIfNoWindow);
}

AppDelegate::~AppDelegate() {
  // The menu watches the documents: it goes first.
  menu_.reset();
  documents_.reset();
}

ViewerWindow* AppDelegate::makeViewerWindow(DocumentController& controller) {
  auto* window = new ViewerWindow(controller);
  menu_->install(*window);
  window->setSettingsCommand(menu_->action(Command::settings));
  connect(window, &ViewerWindow::stateChanged, menu_.get(), &MainMenu::refresh);
  return window;
}

void AppDelegate::launch(const QList<QByteArray>& files) {
  render::ViewportController::prewarm();
  documents_->openFiles(files);
  QPointer<AppDelegate> self(this);
  // A zero timer fires only once the event loop runs, so a document that openFiles has added by
  // then keeps the welcome window away.
  QTimer::singleShot(0, this, [self] {
    if (self) self->showWelcomeIfNoDocuments();
  });
}

void AppDelegate::showWelcomeIfNoDocuments() {
  if (!documents_->documents().empty()) return;
  showWelcome();
  // An alert about a file of the command line stays in front of it.
  if (QWidget* alert = QApplication::activeModalWidget()) {
    alert->raise();
    alert->activateWindow();
  }
  // Without a registered welcome maker nothing was shown, and no window could close later to end
  // the process, so it ends here. A visible alert counts as a window and postpones that.
  quitIfNoWindow();
}

void AppDelegate::handleInstanceRequest(const QList<QByteArray>& paths) {
  if (!paths.isEmpty()) {
    documents_->openFiles(paths);
    return;
  }
  // A launch without files asks for a window.
  if (!hasVisibleWindow()) {
    showWelcome();
    return;
  }
  // Viewer windows are preferred; the second loop takes whatever else is visible, such as the
  // settings window. Either way only the first match is raised.
  for (const QPointer<ViewerWindow>& window : documents_->windows()) {
    if (window && window->isVisible()) {
      window->showAndRaise();
      return;
    }
  }
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isVisible() && widget->isWindow()) {
      widget->raise();
      widget->activateWindow();
      return;
    }
}

// A tooltip or popup does not count, otherwise one still on screen when the last real window
// closes would keep the process alive. Minimised windows do count, since Qt still reports them as
// visible.
bool AppDelegate::hasVisibleWindow() const {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isVisible() && widget->isWindow() && widget->windowType() != Qt::ToolTip &&
        widget->windowType() != Qt::Popup)
      return true;
  return false;
}

void AppDelegate::quitIfNoWindow() {
  if (quitting_ || batchRunning_ || hasVisibleWindow()) return;
  quit();
}

void AppDelegate::setBatchRunning(bool running) {
  // The flag changes before the check, or quitIfNoWindow would still see a running batch and
  // return.
  batchRunning_ = running;
  if (!running) quitIfNoWindow();
}

void AppDelegate::quit() {
  if (quitting_) return;
  // Set before the windows close: closing the last one can lead back to quitIfNoWindow, which then
  // returns at once. Nothing clears the flag, so quitting is final.
  quitting_ = true;
  // Closing a window cancels the work of its documents.
  for (const QPointer<ViewerWindow>& window : documents_->windows())
    if (window) window->close();
  emit quitRequested();
  QApplication::quit();
}

// --- links -----------------------------------------------------------------------

QUrl AppDelegate::productPageUrl() {
  return QUrl(buildConfigString(kProductPageKey));
}

QUrl AppDelegate::supportMailUrl(const QString& version) {
  const QString subject = QString::fromUtf8(core::Product::name) + QLatin1Char(' ') + version;
  // QUrlQuery leaves "%" escapes and "+" as they are: encode both first, so
  // nothing in the version can change the link.
  QString value = subject;
  // Percent signs go first: "1.2+5" becomes "1.2%2B5", while in the reverse order the percent sign
  // of the new escape would itself be escaped, giving "1.2%252B5".
  value.replace(QLatin1Char('%'), QLatin1String("%25"));
  value.replace(QLatin1Char('+'), QLatin1String("%2B"));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("subject"), value);
  QUrl url;
  url.setScheme(QStringLiteral("mailto"));
  url.setPath(buildConfigString(kSupportAddressKey));
  url.setQuery(query);
  return url;
}

void AppDelegate::openExternal(const QUrl& url) {
  if (platformServices().desktop->openUrl(url)) return;
  // No program for the link: show the address, so it can be copied.
  const QString address = url.scheme() == QLatin1String("mailto") ? url.path() : url.toString();
  platformServices().alerts->showError(QApplication::activeWindow(),
                                       tr("No program could open the address."), address);
}

void AppDelegate::openWebsite() { openExternal(productPageUrl()); }

void AppDelegate::contactSupport() { openExternal(supportMailUrl(buildConfigString(kVersionKey))); }

void AppDelegate::setUpdater(UpdateController* updater) { updater_ = updater; }

UpdateController* AppDelegate::updater() const { return updater_; }

void AppDelegate::checkForUpdates() {
  if (updater_) {
    updater_->checkForUpdates();
    return;
  }
  openWebsite();
}

void AppDelegate::showAbout() {
  const QString name = QString::fromUtf8(core::Product::name);
  const QString page = productPageUrl().toString();
  // The box text is HTML, so every inserted value is escaped. The single arg call fills all four
  // places at once, so a "%2" inside a value is not replaced in turn.
  const QString text =
      QStringLiteral("<p><b>%1</b></p><p>%2</p><p style=\"font-size: small; color: #808080;\">"
                     "%3<br>%4</p>")
          .arg(name.toHtmlEscaped(), (tr("Version ") + buildConfigString(kVersionKey)).toHtmlEscaped(),
               tr(creditsText).toHtmlEscaped(), page.toHtmlEscaped());
  platformServices().alerts->showAbout(QApplication::activeWindow(), tr("About ") + name, text);
}

// --- windows ---------------------------------------------------------------------

void AppDelegate::openDocument() {
  OpenFilesRequest request;
  request.title = tr("Open");
  request.filters = {modelFileFilter(), allFilesFilter()};
  request.multiple = true;
  // The answer comes through a callback that may run after this object is gone, hence the guarded
  // pointer.
  QPointer<AppDelegate> self(this);
  platformServices().dialogs->openFiles(QApplication::activeWindow(), request,
                                        [self](const QStringList& paths) {
                                          if (self) self->documents_->openFiles(pathBytes(paths));
                                        });
}

void AppDelegate::registerWelcomeWindow(WindowMaker maker) {
  makeWelcome_ = std::move(maker);
  menu_->setWindowCommandAvailable(Command::welcome, true);
}

void AppDelegate::registerSettingsWindow(WindowMaker maker) {
  makeSettings_ = std::move(maker);
  menu_->setWindowCommandAvailable(Command::settings, true);
}

void AppDelegate::registerBatchWindow(WindowMaker maker) {
  makeBatch_ = std::move(maker);
  menu_->setWindowCommandAvailable(Command::batch, true);
}

// A QPointer turns null when its window is destroyed, so the next request builds a new one, while
// a hidden window is shown again with its state intact.
void AppDelegate::showSingleton(QPointer<QWidget>& window, const WindowMaker& maker,
                                bool centerEveryTime) {
  if (!maker) return;
  const bool created = !window;
  if (created) {
    window = maker();
    if (!window) return;
    if (auto* main = qobject_cast<QMainWindow*>(window.data()))
      menu_->install(*main);
    else
      menu_->addApplicationCommands(*window);
  }
  if ((created || centerEveryTime) && window->screen()) {
    // Puts centre on centre: a 400 by 300 window in a 1920 by 1040 area at the origin moves to 959
    // - 199 = 760 and 519 - 149 = 370. A window centred only on creation keeps the place the user
    // gave it.
    const QRect area = window->screen()->availableGeometry();
    window->move(area.center() - window->rect().center());
  }
  window->show();
  window->raise();
  window->activateWindow();
}

void AppDelegate::showWelcome() { showSingleton(welcomeWindow_, makeWelcome_, true); }

void AppDelegate::showSettings() { showSingleton(settingsWindow_, makeSettings_, false); }

void AppDelegate::showBatch() { showSingleton(batchWindow_, makeBatch_, false); }

}  // namespace quenlo::app
