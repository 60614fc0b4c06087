// The looks the viewer's widgets share: the secondary text style, the text
// styles named after their use (caption, callout, headline), the warning and
// check colours, and the rounded semi-opaque panel under the bottom bars.
#pragma once

#include <QColor>
#include <QFont>

class QLabel;
class QWidget;

namespace quenlo::app {

// Orange of warnings and "No"; green of "Yes".
inline const QColor kWarningColor(255, 149, 0);
inline const QColor kCheckColor(52, 199, 89);

// The palette's text colour at 60 % opacity.
QColor secondaryTextColor(const QWidget& widget);
void useSecondaryStyle(QLabel* label);
// Text drawn in a fixed colour (a warning).
void useTextColor(QLabel* label, const QColor& color);

// Smaller than the body text (notes, footers).
QFont captionFont(const QWidget& widget);
// A little smaller than the body text (per-axis figures, section results).
QFont calloutFont(const QWidget& widget);
// Body size, semibold (the measured distance).
QFont headlineFont(const QWidget& widget);

// Gives `panel` a rounded background of the window colour at 92 % opacity
// with a faint border; `panel` needs an object name.
void useRoundedPanel(QWidget* panel, int radius);

}  // namespace quenlo::app
