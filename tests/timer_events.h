// The timer events a test program's GUI thread delivers while nothing else
// happens: what a program that should sleep still wakes up for.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <map>
#include <string>

namespace quenlo::test {

using TimerEvents = std::map<std::string, int>;

// Runs events for `ms` and counts the timer events delivered meanwhile by
// receiver, each named by its class (and its parent's, which tells whose
// timer it is) and a timer's interval.
inline TimerEvents timerEventsWhileIdle(int ms) {
  class Counter final : public QObject {
   public:
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() != QEvent::Timer) return false;
      std::string name = watched->metaObject()->className();
      if (watched->parent()) name += std::string(" in ") + watched->parent()->metaObject()->className();
      if (auto* timer = qobject_cast<QTimer*>(watched)) name += " every " + std::to_string(timer->interval()) + " ms";
      ++seen[name];
      return false;
    }
    TimerEvents seen;
  } counter;
  QCoreApplication::instance()->installEventFilter(&counter);
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QThread::msleep(10);
  }
  QCoreApplication::instance()->removeEventFilter(&counter);
  return counter.seen;
}

// Runs events until a whole second passes without a timer event, for at
// most a minute, so that what ends by itself is over. The timer events of
// the last second: none once it was quiet.
inline TimerEvents untilQuiet() {
  QDeadlineTimer giveUp(60'000);
  TimerEvents last;
  do {
    last = timerEventsWhileIdle(1000);
  } while (!last.empty() && !giveUp.hasExpired());
  return last;
}

}  // namespace quenlo::test
