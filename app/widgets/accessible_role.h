// Gives a widget another role for assistive technology than its class
// does: a bar of controls over the 3D view reads as a tool bar (a plain
// frame reads as a window over AT-SPI), a panel that takes the focus as a
// panel. The widget keeps its own name, description and states. Call it
// right after making the widget, before it is shown (an interface already
// made for it is dropped and made anew).
#pragma once

#include <QAccessible>

class QWidget;

namespace quenlo::app {

void setAccessibleRole(QWidget* widget, QAccessible::Role role);

}  // namespace quenlo::app
