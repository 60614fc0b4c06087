// One-call square pictures of a single mesh, for batch thumbnails and the
// recent-files cache: framed at the home angles on the mesh's own box,
// without grid or overlays.
//
// Synchronous and safe to call from several threads at once; it blocks
// until the GPU is done, so call it off the GUI thread. The mesh is copied
// to the GPU for this one call.
#pragma once

#include <QImage>

#include <optional>

#include "mesh/mesh.h"
#include "render/scene/scene_types.h"

namespace quenlo::render::ThumbnailRenderer {

inline constexpr int maxSizePixels = 8192;

// sizePixels must be 1...8192. Nothing without a render context, when the
// mesh cannot be copied to the GPU or the render fails; nothing is logged.
// A background with alpha exactly 0 gives a transparent, premultiplied
// image.
std::optional<QImage> render(const mesh::Mesh& mesh, const RGBA& color, const RGBA& background,
                             int sizePixels, bool useFileColors, ViewMode viewMode);

}  // namespace quenlo::render::ThumbnailRenderer
