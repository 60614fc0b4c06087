// Small looks shared by the export sheet and the batch window: the
// secondary text colour, the caption font, the green of success and the red
// of errors, and link-style buttons.
#pragma once

#include <QColor>

class QLabel;
class QPushButton;
class QWidget;

namespace quenlo::app {

inline const QColor kSuccessGreen{0x2E, 0xA0, 0x4E};
inline const QColor kErrorRed{0xD9, 0x36, 0x2B};

// The label's text in the palette's text colour at 60 % opacity.
void setSecondaryStyle(QLabel* label);
// The label's font one step smaller than the window's.
void setCaptionFont(QLabel* label);
void setTextColor(QWidget* widget, const QColor& color);
// A flat button drawn like a link.
void setLinkStyle(QPushButton* button);

}  // namespace quenlo::app
