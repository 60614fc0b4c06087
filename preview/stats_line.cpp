/*
 * Formats a model's dimensions, triangle count and closedness as one line in the given locale.
 */
#include "preview/stats_line.h"

namespace quenlo::preview {

QString oneDecimal(float value, double factor, const QLocale& locale) {
  // Widened before multiplying, so the scaling is done in double precision.
  return locale.toString(static_cast<double>(value) * factor, 'f', 1);
}

QString statsLine(const mesh::LoadedModel& model, const QLocale& locale) {
  // For a model in inches, 2 units times 25.4 give 50.8; without a unit they stay 2.0.
  const double factor = model.unit ? mesh::millimeters(*model.unit) : 1.0;
  const mesh::Vec3 size = model.stats.bounds.size();
  QString line = oneDecimal(size.x, factor, locale) + QStringLiteral(" \u00D7 ") +
                 oneDecimal(size.y, factor, locale) + QStringLiteral(" \u00D7 ") +
                 oneDecimal(size.z, factor, locale) + QStringLiteral(" mm \u00B7 ") +
                 locale.toString(static_cast<qlonglong>(model.stats.triangleCount)) +
                 QStringLiteral(" triangles");
  if (model.stats.isClosed == false) line += QStringLiteral(" \u00B7 not watertight");
  return line;
}

}  // namespace quenlo::preview
