/*
 * Builds the request for a still picture of one mesh, with the camera fitted to points sampled
 * from it. The box chosen first goes into the camera pose, the frame and the request, so the three
 * agree even for a mesh whose own box is empty.
 */
#include "render/frame/thumbnail_request.h"

#include <vector>

#include "render/scene/sample_points.h"

namespace quenlo::render {

DrawRequest thumbnailRequest(const mesh::Mesh& mesh, std::shared_ptr<const GPUMesh> gpu,
                             const RGBA& color, const RGBA& background, int sizePixels,
                             bool useFileColors, ViewMode viewMode) {
  const mesh::Bounds scene = mesh.bounds.isEmpty() ? defaultSceneBounds : mesh.bounds;

  DrawRequest r;
  if (mesh.triangleCount > 0) {
    r.models.push_back({std::move(gpu), color, {}, useFileColors, mesh.bounds, nullptr});
  }

  // One viewport unit is one pixel here: a size of 256 gives a 256 by 256 viewport, which matches
  // the pixelsPerUnit and density of 1 set below.
  const auto side = static_cast<float>(sizePixels);
  const ViewportGeometry geometry{side, side, 0, 0, 0, 0};
  const std::vector<float> points = samplePoints(mesh);
  const CameraPose pose = CameraPose::framing(geometry, points, fallbackYawDegrees,
                                              fallbackPitchDegrees, scene, scene);
  r.frame = CameraFrame::make(geometry, pose, scene);

  const SceneStyle defaults;
  r.style.viewMode = viewMode;
  r.style.showGrid = false;
  r.style.showAxes = false;
  r.style.background = background;
  r.style.gridMinor = defaults.gridMinor;
  r.style.gridMajor = defaults.gridMajor;
  r.style.gridSpacing = 0;
  r.sceneBounds = scene;
  r.pixelsPerUnit = 1;
  r.density = 1;
  r.rtl = false;
  r.overlays = false;
  r.transparent = background.a == 0;
  return r;
}

}  // namespace quenlo::render
