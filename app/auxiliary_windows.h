// Registers the welcome and settings windows with the application and, when
// the build configures updates, makes the update controller: the menu's
// "Welcome Window", "Settings…" and "Check for Updates…" then reach them.
#pragma once

namespace quenlo::app {

class AppDelegate;

void registerAuxiliaryWindows(AppDelegate& delegate);

}  // namespace quenlo::app
