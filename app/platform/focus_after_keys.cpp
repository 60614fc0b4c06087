#include "app/platform/focus_after_keys.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace quenlo::app {
namespace {

class FocusAfterKeys final : public QObject {
 public:
  explicit FocusAfterKeys(QObject* parent) : QObject(parent) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      // A key that a shortcut takes is seen as its override request only.
      case QEvent::KeyPress:
      case QEvent::ShortcutOverride:
        keys_ = true;
        break;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::TouchBegin:
      case QEvent::TabletPress:
        keys_ = false;
        break;
      case QEvent::Show:
        if (keys_) {
          auto* window = qobject_cast<QWidget*>(watched);
          if (window && window->isWindow() && window->windowType() != Qt::Popup &&
              window->windowType() != Qt::ToolTip)
            window->setAttribute(Qt::WA_KeyboardFocusChange);
        }
        break;
      default:
        break;
    }
    return false;
  }

 private:
  bool keys_ = false;
};

}  // namespace

void showFocusAfterKeys() {
  static FocusAfterKeys* const filter = [] {
    auto* f = new FocusAfterKeys(qApp);
    qApp->installEventFilter(f);
    return f;
  }();
  (void)filter;
}

}  // namespace quenlo::app
