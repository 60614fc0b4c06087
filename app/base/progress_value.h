// The value of a progress bar for a fraction of work done.
#pragma once

namespace quenlo::app {

// The range of the bars that show fractions: 0 to kProgressBarMaximum.
inline constexpr int kProgressBarMaximum = 1000;

// `fraction` scaled to 0...maximum and rounded down: NaN and fractions
// below 0 give 0 (empty), fractions above 1 give maximum (full).
int progressBarValue(double fraction, int maximum = kProgressBarMaximum);

}  // namespace quenlo::app
