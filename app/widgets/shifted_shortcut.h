// A command whose key is typed with Shift answers to two sequences, the key
// itself and its shifted character (Ctrl+Shift+1 and Ctrl+!). One key press
// matches both; Qt calls that ambiguous and runs nothing. This lets such an
// action run when every match is its own.
#pragma once

class QAction;

namespace quenlo::app {

void runOnOwnShortcutOverlap(QAction* action);

}  // namespace quenlo::app
