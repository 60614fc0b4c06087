/*
 * Filters a button's mouse presses, releases and double clicks for holdTime after swapped(). The
 * first such event after that time disarms the guard and goes through; key events are not held
 * back.
 */
#include "app/widgets/late_click_guard.h"

#include <QAbstractButton>
#include <QEvent>

namespace quenlo::app {
namespace {

LateClickGuard::Clock& clock() {
  static LateClickGuard::Clock shared;
  return shared;
}

std::chrono::steady_clock::time_point now() {
  return clock() ? clock()() : std::chrono::steady_clock::now();
}

}  // namespace

LateClickGuard::LateClickGuard(QAbstractButton& button) : QObject(&button), button_(&button) {
  button.installEventFilter(this);
}

void LateClickGuard::setClock(Clock c) { clock() = std::move(c); }

void LateClickGuard::swapped() {
  swappedAt_ = now();
  armed_ = true;
  // A press made on the button that went does not end as a click on this one.
  if (button_ && button_->isDown()) button_->setDown(false);
}

// Without armed_, a zero swappedAt_ could look recent to a clock that starts near zero. After a
// swap at 1000 ms, a press at 1499 is held and one at 1500 is not.
bool LateClickGuard::isHolding() const { return armed_ && now() - swappedAt_ < holdTime; }

bool LateClickGuard::eventFilter(QObject* watched, QEvent* event) {
  if (watched != button_) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
      if (!isHolding()) {
        armed_ = false;
        return false;
      }
      event->accept();
      return true;
    default:
      return false;
  }
}

}  // namespace quenlo::app
