#include "app/platform/window_activation.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace quenlo::app {
namespace {

// The visible top-level widget of the application that `window` shows, or
// none (another application's window, a hidden dialog, a popup).
QWidget* shownWidgetOf(const QWindow* window) {
  if (!window) return nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->windowHandle() != window) continue;
    if (!widget->isVisible() || widget->windowType() == Qt::Popup) return nullptr;
    return widget;
  }
  return nullptr;
}

// Waits for the window system's focus to reach a window of the application
// and makes that window the active one; then goes.
class ActivationReturn final : public QObject {
 public:
  ActivationReturn() : QObject(qApp) {
    // Qt handles the change first; a window it declined is taken on the next
    // turn, once the popup that made it decline has gone.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this,
            [this] { QTimer::singleShot(0, this, &ActivationReturn::settle); });
    QTimer::singleShot(0, this, &ActivationReturn::settle);
  }

 private:
  void settle() {
    if (QApplication::activePopupWidget()) return;
    QWidget* focused = shownWidgetOf(QGuiApplication::focusWindow());
    if (!focused) return;
    if (QApplication::activeWindow() != focused) QApplication::setActiveWindow(focused);
    // Show where the keyboard is, as after a Tab, until a click.
    focused->setAttribute(Qt::WA_KeyboardFocusChange);
    if (QWidget* widget = focused->focusWidget()) widget->update();
    deleteLater();
  }
};

}  // namespace

void returnActivation(QWidget* window) {
  QWidget* top = window ? window->window() : nullptr;
  if (top && top->isVisible() && !QApplication::activeWindow()) top->activateWindow();
  new ActivationReturn;
}

}  // namespace quenlo::app
