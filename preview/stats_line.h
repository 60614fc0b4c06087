// The one-line summary shown under a loaded model:
//   "20.0 × 20.0 × 10.0 mm · 12 triangles · not watertight"
// Sizes are the full model's box in millimetres (file units times the
// model's unit, unscaled without a unit) with one fraction digit; the count
// is the full model's triangle count with grouping; both use the separators
// of `locale`. " · not watertight" follows only when the closed check ran
// and failed.
#pragma once

#include <QLocale>
#include <QString>

#include "mesh/load/loaded_model.h"

namespace quenlo::preview {

// value widened to double, times factor, with exactly one fraction digit.
QString oneDecimal(float value, double factor, const QLocale& locale);

QString statsLine(const mesh::LoadedModel& model, const QLocale& locale = QLocale());

}  // namespace quenlo::preview
