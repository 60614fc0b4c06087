// Gives the keyboard back to the application's windows after a dialog
// closed.
//
// A window-modal dialog that closes while one of its popups is still up
// (the file name completer, when a typed path is accepted with Return)
// leaves Qt out of step with the window system: the window under the dialog
// gets the window system's focus, but Qt never makes it the active window.
// No widget then has the focus, keys act on nothing the user can see, and
// assistive technology hears neither an activation nor a focus.
//
// returnActivation(window), called once the dialog's answer has been
// applied, asks the window system to activate `window` when no window of the
// application is active, and as soon as the window system has given its
// focus to one of the application's visible windows, makes that window Qt's
// active window too when it is not: Qt then focuses the window's focus
// widget (or the first widget in its Tab order) and tells assistive
// technology of both. Either way the window then shows its focus widget's
// focus indicator, as after a Tab, until the next click.
// GUI thread only.
#pragma once

class QWidget;

namespace quenlo::app {

void returnActivation(QWidget* window);

}  // namespace quenlo::app
