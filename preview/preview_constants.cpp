/*
 * Fills the load limits afresh on each call, whereas the model colour is converted from
 * modelColorArgb on first use and then handed out by reference.
 */
#include "preview/preview_constants.h"

namespace quenlo::preview {

mesh::LoadOptions previewLoadOptions() {
  mesh::LoadOptions options;
  options.maxDisplayTriangles = 1'000'000;
  options.closedCheckMaxTriangles = 2'000'000;
  options.maxSourceTriangles = 50'000'000;
  options.readColors = true;
  options.maxArchiveEntries = 10'000;
  options.maxUncompressedBytes = 2'147'483'648;
  options.maxCompressionRatio = 100;
  return options;
}

const render::RGBA& previewModelColor() {
  static const render::RGBA color = render::RGBA::fromArgb(modelColorArgb, true);
  return color;
}

}  // namespace quenlo::preview
