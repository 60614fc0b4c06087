// A button that takes the place of another under the pointer (Start after
// Stop, Export… after Cancel) ignores the clicks of a short while after the
// swap, so that a click meant for the button that went never acts as the
// one that came. A press already under way on the button when it is swapped
// is dropped too.
//
// The clock is injectable: tests set one they move by hand.
#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

class QAbstractButton;

namespace quenlo::app {

class LateClickGuard final : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds holdTime{500};

  // Guards `button`; owned by it.
  explicit LateClickGuard(QAbstractButton& button);

  // The button has just taken its new meaning.
  void swapped();
  bool isHolding() const;

  // The clock of every guard; steady_clock::now when empty.
  static void setClock(Clock clock);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QAbstractButton> button_;
  std::chrono::steady_clock::time_point swappedAt_{};
  bool armed_ = false;
};

}  // namespace quenlo::app
