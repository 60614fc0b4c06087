// Keeps the mouse wheel from changing values the user never chose to edit.
//
// A picker, slider or spin box takes a wheel turn only after the user gave
// it the keyboard focus: by clicking it, or by Tab, Shift+Tab or a
// shortcut. Focus that the window gave it (on opening, on activation) or
// that code gave it does not count, and the control loses the right when
// the focus moves on or its window closes; a popup of its own or another
// window in between keeps it. A turn the control refuses goes on to its
// parents, as any wheel event a widget ignores, so a scroll area around the
// form scrolls. The wheel never gives such a control focus.
//
// A window whose keyboard focus would start on such a control starts on
// its default button instead, or else on the first control in Tab order
// that ignores the wheel (a button, a check box, a text field).
//
// One shared event filter serves every guarded form.
#pragma once

class QWidget;

namespace quenlo::app {

// Guards every picker, slider and spin box inside `form` (the form itself
// included), now and whenever one is added to it later, and chooses the
// first focus of the form's window each time the window is shown.
void guardWheel(QWidget* form);

}  // namespace quenlo::app
