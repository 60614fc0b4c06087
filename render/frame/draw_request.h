// One frame, completely described: the camera frame, the resident models,
// the style, an optional section and measurement, and a few flags.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "mesh/bounds.h"
#include "render/scene/camera.h"
#include "render/frame/corner_tables.h"
#include "render/frame/gpu_mesh.h"
#include "render/scene/scene_types.h"

namespace quenlo::render {

// One resident model as the frame sees it.
struct DrawModel {
  std::shared_ptr<const GPUMesh> gpu;
  RGBA color;  // display values; alpha not used
  mesh::Vec3 offset;
  bool useFileColors = false;
  mesh::Bounds bounds;  // mesh bounds moved by offset
  // The mesh's corner tables, while the view has them (a mesh drawn through
  // them, see CornerIndices); else null, and the soup is drawn.
  std::shared_ptr<const CornerTables> corners;
};

// Viewport units are those of frame.geometry (points on screen, pixels in
// images), origin top left, y down.
struct DrawRequest {
  CameraFrame frame;
  std::vector<DrawModel> models;  // drawn in this order
  SceneStyle style;
  std::optional<SectionPlane> section;
  std::optional<MeasureOverlay> measure;
  mesh::Bounds sceneBounds;  // grid layout, section plane size
  float pixelsPerUnit = 1;   // render-target pixels per viewport unit
  float density = 1;         // pixels per point of the target display
  bool rtl = false;          // axes indicator in the right-hand corner
  bool overlays = false;     // draw the overlay pass
  bool transparent = false;  // no grid, no section plane, clear to transparent black
  // The target's size in pixels when it takes one sample per pixel, at the
  // pixel's centre, and the viewport covers it (0 x 0 otherwise): model
  // draws may then leave out the triangles that cover no pixel centre.
  int singleSampleWidth = 0;
  int singleSampleHeight = 0;
  // How many layers the backend can draw the models in at once (see
  // BeginLayers); used for solid and wireframe frames without a section on
  // a one-sample target.
  int modelLayers = 1;
};

}  // namespace quenlo::render
