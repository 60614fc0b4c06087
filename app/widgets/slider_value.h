// What assistive technology hears of a slider: the value shown beside it
// ("20%", "12.50 mm") instead of the slider's step number.
//
// describeSliderValue attaches a describer to the slider; the slider's
// accessible interface then reports text(Value) = text(step) and a value
// interface in shown units: the current, minimum and maximum values are
// number(step) of the current, lowest and highest step, and setting a
// value moves the slider to the step whose number is nearest. The
// slider's own value-change events make readers ask for the value again.
#pragma once

#include <QString>

#include <functional>

class QAbstractSlider;

namespace quenlo::app {

void describeSliderValue(QAbstractSlider* slider, std::function<double(int)> number,
                         std::function<QString(int)> text);

}  // namespace quenlo::app
