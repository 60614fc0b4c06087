// What the export sheet and the batch window add to the shared view styles
// (view_style.h): the red of errors and link-style buttons.
#pragma once

#include <QColor>

class QPushButton;

namespace quenlo::app {

inline const QColor kErrorRed{0xD9, 0x36, 0x2B};

// A flat button drawn like a link ("Show in Folder").
void setLinkStyle(QPushButton* button);

}  // namespace quenlo::app
