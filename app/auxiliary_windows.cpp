/*
 * Supplies the makers for the settings, welcome and batch windows and creates the update
 * controller. registerAuxiliaryWindows builds the updater first, because the settings maker
 * captures its pointer, which may be null. The makers run later, when a window is requested, and
 * reach settings, documents and menu through the delegate that stores them. The batch window has
 * its own registration, which ties the batch job's running state to the delegate's quit rule.
 */
#include "app/auxiliary_windows.h"

#include "app/app_delegate.h"
#include "app/base/app_settings.h"
#include "app/base/build_config.h"
#include "app/convert/batch_window.h"
#include "app/main_menu.h"
#include "app/platform/platform_services.h"
#include "app/viewer/document_controller.h"
#include "app/viewer/model_drop.h"
#include "app/widgets/form_style.h"
#include "app/widgets/return_presses_button.h"
#include "app/windows/settings_window.h"
#include "app/windows/update_controller.h"
#include "app/windows/update_feed.h"
#include "app/windows/welcome_window.h"

namespace quenlo::app {

namespace {

QString configValue(std::string_view key) { return buildConfigString(key); }

UpdateController* makeUpdateController(AppDelegate& delegate) {
  const bool configured = UpdateController::isConfigured([](const QString& key) {
    return configValue(key.toStdString());
  });
  // The null result is passed on: the delegate then opens the product page for an update check.
  if (!configured) return nullptr;
  UpdateController::Parts parts;
  // Strict parsing leaves a malformed address invalid instead of repairing it.
  parts.checker.feedUrl = QUrl(configValue(kUpdateFeedKey), QUrl::StrictMode);
  // A key that is no Ed25519 key leaves the checker unconfigured: every
  // check then fails with that message, and nothing is fetched.
  parts.checker.publicKey = decodePublicKey(configValue(kUpdatePublicKeyKey)).value_or(QByteArray());
  parts.checker.installedVersion = configValue(kVersionKey);
  parts.store = &delegate.settings().store();
  parts.prompter = makeDialogUpdatePrompter();
  parts.openUrl = [](const QUrl& url) { platformServices().desktop->openUrl(url); };
  // The delegate is the parent and so deletes the controller.
  auto* controller = new UpdateController(std::move(parts), &delegate);
  controller->startAutomaticChecks();
  return controller;
}

}  // namespace

void registerBatchWindow(AppDelegate& delegate) {
  AppDelegate* owner = &delegate;
  delegate.registerBatchWindow([owner]() -> QWidget* {
    auto* window = new BatchWindow(owner->settings());
    // This connection is what holds off quitting during a batch, and the batch's end may quit the
    // application.
    QObject::connect(&window->job(), &BatchJobModel::runningChanged, owner,
                     &AppDelegate::setBatchRunning);
    return window;
  });
}

void registerAuxiliaryWindows(AppDelegate& delegate) {
  installFocusMarks();
  pressFocusedButtonWithReturn();
  UpdateController* updater = makeUpdateController(delegate);
  delegate.setUpdater(updater);

  AppDelegate* owner = &delegate;
  delegate.registerSettingsWindow([owner, updater]() -> QWidget* {
    return new SettingsWindow(owner->settings(), updater, AppDelegate::productPageUrl());
  });
  delegate.registerWelcomeWindow([owner]() -> QWidget* {
    WelcomeServices services;
    // Handed over as a function, so the list is read when asked for, not frozen here.
    services.recentFiles = [owner] { return owner->documents().recentDocuments(); };
    services.openAction = owner->menu().action(Command::open);
    services.batchAction = owner->menu().action(Command::batch);
    // A recent file is opened explicitly: one deleted since gets the alert.
    services.openFile = [owner](const QByteArray& path) { owner->documents().openFile(path); };
    services.drop = [](const QMimeData& data) { return handleModelDrop(data); };
    services.version = configValue(kVersionKey);
    return new WelcomeWindow(std::move(services));
  });
}

}  // namespace quenlo::app
