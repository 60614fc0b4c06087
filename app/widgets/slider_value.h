// What assistive technology hears of a slider: the value shown beside it
// ("20%", "12.50 mm") instead of the slider's step number.
//
// describeSliderValue attaches a describer to the slider; the slider's
// accessible interface then reports text(Value) = text(step) and a value
// interface in shown units: the current, minimum and maximum values are
// number(step) of the current, lowest and highest step, and setting a
// value moves the slider to the step whose number is nearest. Qt's bridge
// on Linux passes on the number alone, never the value's text, so the text
// is the slider's description as well, and a change of it is told as a
// description change (beside the slider's own value-change event).
//
// retellSliderValue tells a change of the text that did not come from the
// slider's value (another display unit, a model of another size).
#pragma once

#include <QString>

#include <functional>

class QAbstractSlider;

namespace quenlo::app {

// `note`, when given, follows the value in the description (a caption
// that says what the value means).
void describeSliderValue(QAbstractSlider* slider, std::function<double(int)> number,
                         std::function<QString(int)> text, std::function<QString()> note = {});
void retellSliderValue(QAbstractSlider* slider);

}  // namespace quenlo::app
