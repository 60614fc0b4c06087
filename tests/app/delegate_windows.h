// The end of a test that runs the application's delegate: every window it
// made goes. The viewer windows close; the welcome, batch and settings
// windows, which the delegate keeps but does not own, are deleted.
#pragma once

#include <QApplication>
#include <QList>
#include <QPointer>

#include "app/app_delegate.h"
#include "app/convert/batch_window.h"
#include "app/viewer/document_controller.h"
#include "app/viewer/viewer_window.h"
#include "app/windows/settings_window.h"
#include "app/windows/welcome_window.h"
#include "tests/app/viewer_test_support.h"

namespace quenlo::app::testing {

inline void closeDelegateWindows(AppDelegate& delegate) {
  for (const QPointer<ViewerWindow>& w : delegate.documents().windows())
    if (w) w->close();
  runEventsUntil([&] { return delegate.documents().windows().isEmpty(); });
  // Deleting a window deletes its menus, which are top-level widgets too.
  QList<QPointer<QWidget>> singletons;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<WelcomeWindow*>(w) || qobject_cast<BatchWindow*>(w) || qobject_cast<SettingsWindow*>(w))
      singletons << w;
  for (const QPointer<QWidget>& w : singletons) delete w.data();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace quenlo::app::testing
