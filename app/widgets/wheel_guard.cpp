#include "app/widgets/wheel_guard.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QAbstractSpinBox>
#include <QChildEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>

namespace quenlo::app {

namespace {

constexpr const char* guardedProperty = "quenloWheelGuarded";
constexpr const char* formProperty = "quenloWheelForm";

bool changesOnWheel(const QWidget* widget) {
  // A scroll bar belongs to its scroll area: it scrolls on the wheel as ever.
  if (qobject_cast<const QScrollBar*>(widget)) return false;
  return qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSlider*>(widget) ||
         qobject_cast<const QAbstractSpinBox*>(widget);
}

// The control whose value a wheel turn over `widget` would change: the
// widget itself, or the spin box whose text field it is. Nothing for any
// other widget.
QWidget* valueControlOf(QWidget* widget) {
  for (; widget; widget = widget->parentWidget()) {
    if (changesOnWheel(widget)) return widget;
    if (widget->isWindow()) break;
  }
  return nullptr;
}

bool isUserReason(Qt::FocusReason reason) {
  return reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason ||
         reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

// The focus leaves for a moment (a popup, the menu bar, another window)
// and comes back to the same control.
bool isPassingReason(Qt::FocusReason reason) {
  return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason ||
         reason == Qt::MenuBarFocusReason;
}

bool canStartWithFocus(QWidget* widget, QWidget* window) {
  return widget->window() == window && (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus &&
         widget->isVisibleTo(window) && widget->isEnabled();
}

// Where the focus of `window` goes when it is activated: its focus widget,
// else the first widget in Tab order that takes focus.
QWidget* focusOnActivation(QWidget* window) {
  if (QWidget* focus = window->focusWidget()) return focus;
  for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain())
    if (canStartWithFocus(w, window)) return w;
  return nullptr;
}

// The default button, else the first widget in Tab order that ignores the
// wheel.
QWidget* firstFocusOffTheWheel(QWidget* window) {
  for (QPushButton* button : window->findChildren<QPushButton*>())
    if (button->isDefault() && canStartWithFocus(button, window)) return button;
  for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain())
    if (canStartWithFocus(w, window) && !valueControlOf(w)) return w;
  return nullptr;
}

class WheelGuard final : public QObject {
 public:
  static WheelGuard& shared() {
    static WheelGuard* const guard = new WheelGuard;
    return *guard;
  }

  void guard(QWidget* form) {
    form->setProperty(formProperty, true);
    watch(form);
    for (QWidget* child : form->findChildren<QWidget*>()) watch(child);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    switch (event->type()) {
      case QEvent::ChildAdded:
        // Rows built after the form (a summary, a rebuilt list) are guarded too.
        if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child())) {
          watch(child);
          for (QWidget* grandchild : child->findChildren<QWidget*>()) watch(grandchild);
        }
        return false;
      case QEvent::Polish:
        // A control added after the form is fully made only now.
        keepWheelFromGivingFocus(widget);
        return false;
      case QEvent::FocusIn:
        focusCameIn(widget, static_cast<QFocusEvent*>(event)->reason());
        return false;
      case QEvent::FocusOut:
        focusWentOut(widget, static_cast<QFocusEvent*>(event)->reason());
        return false;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        // A click on a control that already has the focus (the window gave
        // it) is the user's choice too.
        if (QWidget* control = valueControlOf(widget); control && (control->focusPolicy() & Qt::ClickFocus))
          chosen_ = control;
        return false;
      case QEvent::Show:
        if (!event->spontaneous() && widget->property(formProperty).toBool()) startOffTheWheel(widget->window());
        return false;
      case QEvent::Hide:
        // Closing the window ends the user's choice.
        if (chosen_ && widget->property(formProperty).toBool() && widget->isAncestorOf(chosen_))
          chosen_ = nullptr;
        return false;
      case QEvent::Wheel:
        return refuseWheel(widget, static_cast<QWheelEvent*>(event));
      default:
        return false;
    }
  }

 private:
  void watch(QWidget* widget) {
    if (widget->property(guardedProperty).toBool()) return;
    widget->setProperty(guardedProperty, true);
    widget->installEventFilter(this);
    keepWheelFromGivingFocus(widget);
  }

  static void keepWheelFromGivingFocus(QWidget* widget) {
    if (changesOnWheel(widget) && (widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
      widget->setFocusPolicy(Qt::StrongFocus);
  }

  void focusCameIn(QWidget* widget, Qt::FocusReason reason) {
    QWidget* control = valueControlOf(widget);
    if (!control) return;
    if (isUserReason(reason))
      chosen_ = control;
    else if (!isPassingReason(reason) && chosen_ == control)
      chosen_ = nullptr;
  }

  void focusWentOut(QWidget* widget, Qt::FocusReason reason) {
    QWidget* control = valueControlOf(widget);
    if (!control || control != chosen_ || isPassingReason(reason)) return;
    // A popup of the control's own (a picker's list) takes the focus with
    // no reason of its kind.
    for (QObject* o = QApplication::focusWidget(); o; o = o->parent())
      if (o == control) return;
    chosen_ = nullptr;
  }

  // As the window opens, before it is activated: a start on a control the
  // user did not choose moves off the wheel.
  void startOffTheWheel(QWidget* window) {
    if (window->isActiveWindow()) return;
    QWidget* focus = focusOnActivation(window);
    QWidget* control = focus ? valueControlOf(focus) : nullptr;
    if (!control || control == chosen_) return;
    if (QWidget* first = firstFocusOffTheWheel(window)) first->setFocus(Qt::OtherFocusReason);
  }

  bool refuseWheel(QWidget* widget, QWheelEvent* event) {
    QWidget* control = valueControlOf(widget);
    if (!control || (control == chosen_ && control->hasFocus())) return false;
    event->ignore();
    // Qt hands a turn from the wheel that a widget ignores on to its
    // parents; one sent by code it does not, so it is handed on here.
    if (!event->spontaneous()) passToParents(control, widget->mapTo(control, event->position()), *event);
    return true;
  }

  static void passToParents(QWidget* control, QPointF at, const QWheelEvent& event) {
    for (QWidget* w = control; !w->isWindow() && w->parentWidget();) {
      at = w->mapToParent(at);
      w = w->parentWidget();
      QWheelEvent turn(at, event.globalPosition(), event.pixelDelta(), event.angleDelta(), event.buttons(),
                       event.modifiers(), event.phase(), event.inverted(), event.source(),
                       event.pointingDevice());
      QCoreApplication::sendEvent(w, &turn);
      if (turn.isAccepted()) return;
    }
  }

  // The control the user last gave the focus to, while it may take the wheel.
  QPointer<QWidget> chosen_;
};

}  // namespace

void guardWheel(QWidget* form) { WheelGuard::shared().guard(form); }

}  // namespace quenlo::app
