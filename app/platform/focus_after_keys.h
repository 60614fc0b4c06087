// Windows opened from the keyboard show where the keyboard is.
//
// Qt's styles draw a widget's focus indicator only once the keyboard has
// moved the focus in its window (a Tab), so a window opened with a key
// (Ctrl+Shift+B, Return on a button) starts with the focus on a control
// that looks like any other. showFocusAfterKeys() follows the application's
// input: a window that comes on screen while the last press was a key
// shows its focus indicator from the start, as it would after a Tab (and,
// as after a Tab, keeps showing it). One opened with the pointer looks as
// before.
//
// It also keeps a list that popped up and closed from telling assistive
// technology that one of its items is focused (see releaseCurrentItems).
//
// Call it once, on the GUI thread, after the application object exists.
#pragma once

namespace quenlo::app {

void showFocusAfterKeys();

}  // namespace quenlo::app
