// The frame of a thumbnail: one mesh, square, framed at the home angles on
// its own box, without grid or overlays. The caller checks the size and
// makes the GPU copy; this only describes the frame.
#pragma once

#include <memory>

#include "mesh/mesh.h"
#include "render/frame/draw_request.h"

namespace quenlo::render {

// The scene box is the mesh box, or defaultSceneBounds when it is empty, and
// frames the camera on both sides of framing (the framed and the limiting
// box). A mesh without triangles draws no model; `gpu` is its GPU copy
// otherwise. The frame is transparent exactly when background alpha is 0.
DrawRequest thumbnailRequest(const mesh::Mesh& mesh, std::shared_ptr<const GPUMesh> gpu,
                             const RGBA& color, const RGBA& background, int sizePixels,
                             bool useFileColors, ViewMode viewMode);

}  // namespace quenlo::render
