// The wiring of the windows that are not viewer windows: the welcome,
// settings and batch windows are made here and registered with the
// application, which opens them on demand; when the build configures
// updates, the update controller is made here too; the application's style
// learns its focus marks (app/widgets/form_style.h), and Return presses the
// focused button in every window (app/widgets/return_presses_button.h).
#pragma once

namespace quenlo::app {

class AppDelegate;

void registerAuxiliaryWindows(AppDelegate& delegate);

// Registers the batch window with the application: Batch Convert… (and the
// welcome window's button) then open it. While a batch runs, closing the
// last window does not quit.
void registerBatchWindow(AppDelegate& delegate);

}  // namespace quenlo::app
