// Windows that fit the screen they open on. A window's frame (its title bar
// and borders included) lies within the screen's available area: shrunk to
// that area when larger, but never below the window's minimum size; when
// even the minimum does not fit, the frame's top left corner is kept on the
// area, so the title bar stays on the screen. All sizes are Qt's
// device-independent pixels, so the same holds at every scale factor.
//
// The application's windows and the preview window share this.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

namespace quenlo::render {

enum class ScreenPlacement {
  centred,  // a first frame: centred in the area
  kept,     // a remembered or cascaded frame: moved only as far as needed
};

// The frame `frame` becomes on the available area `area`, for a window whose
// frame is at least `minimumFrame`.
QRect fitFrame(const QRect& frame, const QSize& minimumFrame, const QRect& area,
               ScreenPlacement placement);

// The margins the window system adds around `window`'s contents: the known
// ones once it is on screen, else those of another decorated window of the
// application, else none.
QMargins expectedFrameMargins(const QWidget& window);

// Sizes and places the top-level `window` on `screen` (the screen holding the
// window's centre when null, else the primary screen). When the window is
// not yet on screen, the frame the window manager adds is only guessed; the
// window is placed again, once, when its real frame is known and differs.
void fitToScreen(QWidget& window, ScreenPlacement placement, QScreen* screen = nullptr);

}  // namespace quenlo::render
