// Follows every setting at once: for views and models that redraw whatever
// changed (colours, grid, units, filament).
#pragma once

#include <QObject>

#include "app/base/app_settings.h"

namespace quenlo::app {

// Calls `changed` after each change of any setting while `context` lives.
template <class F>
void onAnySettingChanged(AppSettings& settings, QObject* context, F changed) {
  for (auto signal : {&AppSettings::displayUnitChanged, &AppSettings::filamentChanged,
                      &AppSettings::modelColorChanged, &AppSettings::backgroundChanged,
                      &AppSettings::showGridChanged, &AppSettings::showAxesChanged,
                      &AppSettings::useFileColorsChanged})
    QObject::connect(&settings, signal, context, changed);
}

}  // namespace quenlo::app
