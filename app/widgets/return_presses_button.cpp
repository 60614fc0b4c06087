#include "app/widgets/return_presses_button.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>

namespace quenlo::app {
namespace {

// Return alone, or Enter alone or from the keypad: the keys a dialog takes
// for its default button.
bool isReturn(const QKeyEvent& key) {
  if (key.modifiers() == Qt::NoModifier) return key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
  return key.key() == Qt::Key_Enter && key.modifiers() == Qt::KeypadModifier;
}

class ReturnPressesButton final : public QObject {
 public:
  explicit ReturnPressesButton(QObject* parent) : QObject(parent) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A key press goes first to the focused widget: a button that lets it
    // pass sends it on to its parents, where it is no longer this button's.
    if (event->type() != QEvent::KeyPress) return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (!button || button->isCheckable() || !button->hasFocus()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!isReturn(*key)) return false;
    if (!key->isAutoRepeat() && button->isEnabled() && button->isVisible()) button->click();
    key->accept();
    return true;
  }
};

}  // namespace

void pressFocusedButtonWithReturn() {
  // One filter per application object: it goes with the object.
  static QPointer<ReturnPressesButton> filter;
  if (filter) return;
  filter = new ReturnPressesButton(qApp);
  qApp->installEventFilter(filter);
}

}  // namespace quenlo::app
