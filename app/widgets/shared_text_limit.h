// How wide texts that share a row may be: the widest common limit L, from
// `least` to `most` pixels, at which the texts, each shown at most L wide
// (a narrower one whole), take no more than `room` pixels together. Every
// text longer than L is then shortened to the same width, and none is
// shortened more than the row needs. `least` when even that does not fit
// (the row then scrolls); `most` when everything fits. Widths and room in
// pixels; least <= most.
#pragma once

#include <vector>

namespace quenlo::app {

int sharedTextLimit(const std::vector<int>& widths, int room, int least, int most);

}  // namespace quenlo::app
