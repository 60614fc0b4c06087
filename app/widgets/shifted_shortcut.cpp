/*
 * Filters shortcut events on registered actions, so that an ambiguous key found among an action's
 * own several shortcuts triggers it.
 */
#include "app/widgets/shifted_shortcut.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QShortcutEvent>

namespace quenlo::app {

namespace {

class OwnOverlapFilter final : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Shortcut) return false;
    const auto* shortcut = static_cast<QShortcutEvent*>(event);
    auto* action = qobject_cast<QAction*>(watched);
    if (!shortcut->isAmbiguous() || !action || action->shortcuts().size() < 2 ||
        !action->shortcuts().contains(shortcut->key())) {
      return false;
    }
    if (action->isEnabled()) action->trigger();
    // Consumed even when the action is disabled, so the event does not reach it.
    return true;
  }
};

}  // namespace

void runOnOwnShortcutOverlap(QAction* action) {
  // One filter per application object (tests make several in turn).
  static QPointer<OwnOverlapFilter> filter;
  // The application owns the filter; when it is destroyed the QPointer turns null and the next
  // call makes a new one.
  if (!filter) filter = new OwnOverlapFilter(QCoreApplication::instance());
  action->installEventFilter(filter);
}

}  // namespace quenlo::app
