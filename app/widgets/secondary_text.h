// The secondary text style of the windows: the window text colour at 60 %
// opacity, and the caption font (two points below the window's font).
#pragma once

class QLabel;

namespace quenlo::app {

void useSecondaryStyle(QLabel* label);
void useCaptionFont(QLabel* label);

}  // namespace quenlo::app
