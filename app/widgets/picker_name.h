// Pickers (non-editable combo boxes) that sit in a row of several controls
// have no label beside them for assistive technology to relate them to,
// and on Linux Qt names a combo box by its current text. nameByLabel makes
// the picker's accessible name its accessibleName (the row's label) and
// its current text its value and its description (Qt's bridge on Linux
// passes on no value text of a combo box), told as a description change
// whenever the choice changes; an accessibleDescription of the picker's
// own (a help text) follows the choice in the description. The list and
// the open action stay.
#pragma once

class QComboBox;

namespace quenlo::app {

void nameByLabel(QComboBox* picker);

}  // namespace quenlo::app
