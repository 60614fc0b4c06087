#include "app/base/progress_value.h"

#include <cmath>

namespace quenlo::app {

int progressBarValue(double fraction, int maximum) {
  // Written so that NaN fails the first test.
  if (!(fraction > 0.0)) return 0;
  if (fraction >= 1.0) return maximum;
  return static_cast<int>(std::floor(fraction * maximum));
}

}  // namespace quenlo::app
