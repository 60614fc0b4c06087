// Return and the keypad's Enter press the button that has the keyboard
// focus, as Space does, in every window of the application.
//
// Qt lets a button take Return only while it is marked auto-default, which
// it does by itself in dialogs alone; anywhere else the key passes the
// focused button by and goes on to its window, whose default button (or
// the window's own handling of Return) then acts on a press meant for
// another button. This takes Return at the focused button itself, before
// anything else sees it.
//
// Buttons here are those without a check state: push buttons, tool buttons
// and tiles. Check boxes, radio buttons and the segments of a picker keep
// Return away from themselves, so that on them, as on a field, a picker or
// a slider, it still goes to the window's default button where the window
// has one. A key held down presses once: its repeats are dropped, so they
// never press a button that takes the pressed one's place (Start after
// Stop).
//
// Call once, on the GUI thread, after the application object exists; later
// calls do nothing.
#pragma once

namespace quenlo::app {

void pressFocusedButtonWithReturn();

}  // namespace quenlo::app
