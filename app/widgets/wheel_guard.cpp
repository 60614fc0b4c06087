#include "app/widgets/wheel_guard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QChildEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QWheelEvent>

namespace quenlo::app {

namespace {

constexpr const char* guardedProperty = "quenloWheelGuarded";

bool isValueControl(const QWidget* widget) {
  // A scroll bar belongs to its scroll area: it scrolls on the wheel as ever.
  if (qobject_cast<const QScrollBar*>(widget)) return false;
  return qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSlider*>(widget) ||
         qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QLineEdit*>(widget);
}

class WheelGuard final : public QObject {
 public:
  static WheelGuard& shared() {
    static WheelGuard* const guard = new WheelGuard;
    return *guard;
  }

  void guard(QWidget* widget) {
    watch(widget);
    for (QWidget* child : widget->findChildren<QWidget*>()) watch(child);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ChildAdded) {
      // Rows built after the form (a summary, a rebuilt list) are guarded too.
      if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
        guard(child);
      return false;
    }
    if (event->type() != QEvent::Wheel) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !isValueControl(widget) || widget->hasFocus()) return false;
    // Not for this control: the form scrolls instead.
    for (QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
      if (auto* area = qobject_cast<QAbstractScrollArea*>(parent)) {
        QCoreApplication::sendEvent(area->viewport(), event);
        break;
      }
    }
    return true;
  }

 private:
  void watch(QWidget* widget) {
    if (widget->property(guardedProperty).toBool()) return;
    widget->setProperty(guardedProperty, true);
    widget->installEventFilter(this);
    // A wheel turn must not give focus (and with it the turn) to a control.
    if (isValueControl(widget) && (widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
      widget->setFocusPolicy(Qt::StrongFocus);
  }
};

}  // namespace

void guardWheel(QWidget* form) { WheelGuard::shared().guard(form); }

}  // namespace quenlo::app
