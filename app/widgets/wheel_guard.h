// Keeps the mouse wheel for scrolling in a form. A picker, slider, spin box
// or number field takes a wheel turn only while it has keyboard focus; over
// one without focus the turn scrolls the nearest enclosing scroll area (and
// does nothing when there is none). The wheel no longer gives such a control
// focus. One shared event filter serves every guarded form.
#pragma once

class QWidget;

namespace quenlo::app {

// Guards every picker, slider, spin box and line edit inside `form` (the form
// itself included), now and whenever one is added to it later.
void guardWheel(QWidget* form);

}  // namespace quenlo::app
