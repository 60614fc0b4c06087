// Frame encoding: turns a DrawRequest into the FramePlan a backend replays.
//
// Order: solid and wireframe draw the models, their section caps, then the
// grid; x-ray draws the grid first, then the translucent models and the caps
// without depth testing. The translucent section plane follows, then the
// screen-space overlays. Every uniform record goes inline with its draw;
// nothing here touches a GPU.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "render/frame/draw_request.h"
#include "render/frame/frame_plan.h"
#include "render/frame/uniform_records.h"

namespace quenlo::render {

using OverlayShapeU = OverlayShape;

FramePlan encodeFrame(const DrawRequest& request);

// (0, 0, 0, 0) for a transparent request, else (background r, g, b, 1).
Vec4 frameClearColor(const DrawRequest& request);

// The quad of a section through a box grown by max(1e-4, marginFraction *
// largest extent) in the plane, as four scene points in triangle-strip
// order; nothing for an empty box.
std::optional<std::array<mesh::Vec3, 4>> sectionQuad(const SectionPlane& section, mesh::Vec3 min,
                                                     mesh::Vec3 max, float marginFraction);

// The axes indicator in the bottom-left (right-to-left: bottom-right) corner
// of the content area: per axis, farthest first, a line, a disc at its tip
// and the strokes of its letter; then a grey dot at the origin.
std::vector<OverlayShape> axesOverlayShapes(const DrawRequest& request);

// The measure markers: three capsules between the first two points when both
// are in front of the camera, then three discs per visible point. None
// without a measurement.
std::vector<OverlayShape> measureOverlayShapes(const DrawRequest& request);

// Light directions in view space (w 0).
Vec4 keyLightDirection();
Vec4 fillLightDirection();

}  // namespace quenlo::render
