#include "render/viewport/screen_fit.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace quenlo::render {
namespace {

// Places a window again once the window manager has framed it. The frame
// becomes known with no event of its own: the window's next events are
// watched, and the window is asked a few times a second for a while.
class FrameWatch final : public QObject {
 public:
  static constexpr int pollMs = 50;
  static constexpr int maxPolls = 60;

  FrameWatch(QWidget& window, ScreenPlacement placement, QMargins guessed)
      : QObject(&window), window_(&window), placement_(placement), guessed_(guessed) {
    setObjectName(QStringLiteral("quenloFrameWatch"));
    window.installEventFilter(this);
    timer_.setInterval(pollMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
      if (++polls_ >= maxPolls) {
        timer_.stop();
        return;
      }
      check();
    });
    timer_.start();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_) return false;
    switch (event->type()) {
      case QEvent::Show:
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Paint:
      case QEvent::UpdateRequest:
      case QEvent::WindowActivate:
        check();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void check() {
    if (done_ || !window_->isVisible()) return;
    QWindow* handle = window_->windowHandle();
    if (!handle) return;
    const QMargins real = handle->frameMargins();
    if (real.isNull()) return;
    done_ = true;
    timer_.stop();
    window_->removeEventFilter(this);
    deleteLater();
    // Known now: placed again only when the guess was wrong and the frame
    // leaves the area (or, for a first frame, is off centre).
    if (real == guessed_) return;
    QScreen* screen = window_->screen();
    if (!screen) return;
    if (placement_ == ScreenPlacement::kept && screen->availableGeometry().contains(window_->frameGeometry()))
      return;
    QPointer<QWidget> window = window_;
    const ScreenPlacement placement = placement_;
    QMetaObject::invokeMethod(
        window, [window, placement] {
          if (window) fitToScreen(*window, placement);
        },
        Qt::QueuedConnection);
  }

  QWidget* window_;
  ScreenPlacement placement_;
  QMargins guessed_;
  QTimer timer_;
  int polls_ = 0;
  bool done_ = false;
};

QSize minimumOf(const QWidget& window) {
  QSize minimum = window.minimumSize();
  if (const QLayout* layout = window.layout()) {
    if (layout->sizeConstraint() == QLayout::SetFixedSize) return window.sizeHint();
    minimum = minimum.expandedTo(layout->totalMinimumSize());
  }
  return minimum.expandedTo(window.minimumSizeHint().boundedTo(window.size()))
      .boundedTo(window.maximumSize());
}

}  // namespace

QRect fitFrame(const QRect& frame, const QSize& minimumFrame, const QRect& area,
               ScreenPlacement placement) {
  const QSize size = frame.size().boundedTo(area.size()).expandedTo(minimumFrame);
  const auto place = [](int at, int length, int start, int room, bool centred) {
    // Larger than the area: the start (the title bar's side) stays on it.
    if (length >= room) return start;
    if (centred) return start + (room - length) / 2;
    return std::clamp(at, start, start + room - length);
  };
  const bool centred = placement == ScreenPlacement::centred;
  return QRect(QPoint(place(frame.x(), size.width(), area.x(), area.width(), centred),
                      place(frame.y(), size.height(), area.y(), area.height(), centred)),
               size);
}

QMargins expectedFrameMargins(const QWidget& window) {
  if (window.isVisible() && window.windowHandle()) {
    const QMargins own = window.windowHandle()->frameMargins();
    if (!own.isNull()) return own;
  }
  if (window.windowFlags().testFlag(Qt::FramelessWindowHint)) return {};
  for (QWidget* other : QApplication::topLevelWidgets()) {
    if (other == &window || !other->isVisible() || !other->windowHandle()) continue;
    if (other->windowType() != Qt::Window && other->windowType() != Qt::Dialog) continue;
    const QMargins margins = other->windowHandle()->frameMargins();
    if (!margins.isNull()) return margins;
  }
  return {};
}

void fitToScreen(QWidget& window, ScreenPlacement placement, QScreen* screen) {
  if (!screen) screen = QGuiApplication::screenAt(window.frameGeometry().center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QMargins margins = expectedFrameMargins(window);
  const QSize extra(margins.left() + margins.right(), margins.top() + margins.bottom());
  // pos() of a window is its frame's top left corner, except for a window
  // made on the window system whose frame is not known yet: Qt takes its
  // contents' corner for it then, in pos() and in move().
  const bool frameUnknown = window.testAttribute(Qt::WA_WState_Created) && window.windowHandle() &&
                            window.windowHandle()->frameMargins().isNull();
  const QPoint contentsOffset = frameUnknown ? QPoint(margins.left(), margins.top()) : QPoint(0, 0);
  const QRect frame(window.pos() - contentsOffset, window.size() + extra);
  const QRect fitted =
      fitFrame(frame, minimumOf(window) + extra, screen->availableGeometry(), placement);
  if (fitted.size() != frame.size()) window.resize(fitted.size() - extra);
  window.move(fitted.topLeft() + contentsOffset);
  // Framed already: placed for good. Else placed again once it is.
  if (window.isVisible() && !frameUnknown && window.windowHandle()) return;
  for (QObject* child : window.children())
    if (child->objectName() == QLatin1String("quenloFrameWatch")) delete child;
  new FrameWatch(window, placement, margins);
}

}  // namespace quenlo::render
