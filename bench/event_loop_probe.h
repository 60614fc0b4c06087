// Measures how long the GUI thread's event loop stalls: a 5 ms precise
// timer notes the gap between its ticks, and the longest gap beyond the
// interval is the longest stall. Start it where the measured work starts
// and read it where the work ends; GUI thread only.
#pragma once

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace benchprobe {

class EventLoopProbe {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int intervalMs = 5;

  EventLoopProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(intervalMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
  }

  void start() {
    longest_ = Clock::duration::zero();
    ticks_ = 0;
    last_ = Clock::now();
    timer_.start();
  }
  void stop() {
    tick();
    timer_.stop();
  }

  // The longest time between two ticks, less the interval itself.
  double longestStallMs() const {
    const double gap = std::chrono::duration<double, std::milli>(longest_).count();
    return std::max(0.0, gap - intervalMs);
  }
  long ticks() const { return ticks_; }

 private:
  void tick() {
    const Clock::time_point now = Clock::now();
    longest_ = std::max(longest_, now - last_);
    last_ = now;
    ++ticks_;
  }

  QTimer timer_;
  Clock::time_point last_;
  Clock::duration longest_{};
  long ticks_ = 0;
};

}  // namespace benchprobe
