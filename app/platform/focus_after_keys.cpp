#include "app/platform/focus_after_keys.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QItemSelectionModel>
#include <QTimer>
#include <QWidget>

namespace quenlo::app {
namespace {

class FocusAfterKeys final : public QObject {
 public:
  explicit FocusAfterKeys(QObject* parent) : QObject(parent) {}

  // A list in a popup that has closed (a choice box's) keeps its current
  // item, and an item view tells assistive technology that its current
  // item is focused, seen or not. The list lets go of it; a choice box sets
  // it again when the list next opens.
  static void releaseCurrentItems(QWidget* popup) {
    for (QAbstractItemView* list : popup->findChildren<QAbstractItemView*>())
      if (QItemSelectionModel* selection = list->selectionModel(); selection && selection->currentIndex().isValid())
        selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  }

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
      case QEvent::Hide:
        // Once the popup's own handling is over: a choice box reads the
        // chosen item after its list has gone.
        if (auto* popup = qobject_cast<QWidget*>(watched); popup && popup->windowType() == Qt::Popup)
          QTimer::singleShot(0, popup, [popup] {
            if (popup->isHidden()) releaseCurrentItems(popup);
          });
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
