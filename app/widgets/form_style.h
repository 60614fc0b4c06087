// What the export sheet and the batch window add to the shared view styles
// (view_style.h): the red of errors and link-style buttons; and the focus
// mark every button of the application draws.
#pragma once

#include <QColor>

class QPushButton;

namespace quenlo::app {

inline const QColor kErrorRed{0xD9, 0x36, 0x2B};

// A flat button drawn like a link ("Show in Folder").
void setLinkStyle(QPushButton* button);

// Makes the application's style draw a focus mark on every focused button,
// check box and radio button, whatever moved the focus there: a ring 2
// pixels wide inside the button's edge, in the accent colour (in the text
// colour on a button filled with the accent). The default button keeps its
// own look (an accent border around the whole button), so the two are told
// apart, also on one button that is both. Call once, after the application
// object exists; later calls do nothing.
void installFocusMarks();

}  // namespace quenlo::app
