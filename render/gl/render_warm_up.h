// The first use of every program and pipeline state, made on purpose.
//
// A driver finishes compiling a program for the states it is drawn with
// (blend, depth-stencil, sample count, target format) only when it is first
// drawn, and a context's first resolve and read-back set up paths of their
// own. Warming a context draws a small coloured cube once with every request
// shape the renderer encodes (each view mode, opaque with grid, axes,
// section caps, section plane and a measurement, and transparent) into
// 256 x 256 targets at the offscreen sample count and at one sample, resolves,
// reads the pixels back and waits for the GPU. A real frame drawn afterwards
// costs what a warm one does and looks the same. Nothing is logged; a step
// the device refuses ends the warm-up early.
#pragma once

#include <QOpenGLFunctions_4_3_Core>

#include <memory>
#include <vector>

#include "mesh/mesh.h"
#include "render/frame/draw_request.h"

namespace quenlo::render {

class GlFrameExecutor;
class RenderContext;

namespace RenderWarmUp {

// Side of the warm-up targets in pixels: that of thumbnails, so that the
// driver has also made targets and read-back buffers of their size once.
inline constexpr int targetSide = 256;

// The cube drawn: [0, 1]^3, every second triangle with a file colour.
std::shared_ptr<const mesh::Mesh> warmUpMesh();

// The requests of one view mode, over `gpu` (the GPU copy of `mesh`): the
// thumbnails (group 0: on the default and on a transparent background) or
// the full frame (group 1: grid, axes, section caps and plane, a
// measurement).
std::vector<DrawRequest> warmUpRequests(const mesh::Mesh& mesh, std::shared_ptr<const GPUMesh> gpu,
                                        ViewMode mode, int group);

// The warm-up runs in steps, so that real work queued on the same worker
// waits for one small step at most. Step s draws request group s % 2 of
// view mode allViewModes[(s / 2) % 3], at the context's offscreen sample
// count for s < 6 (also the on-screen count on a hardware device) and at
// one sample above (on-screen frames on a software rasterizer; steps 6 to
// 11 do nothing when the offscreen count is one). Solid thumbnails come
// first.
inline constexpr int stepCount = 12;

// On the current context of `gl`, which shares `context`'s objects: draws
// the step's requests and waits for the GPU. False when the device refused
// a step.
bool onCurrentContext(QOpenGLFunctions_4_3_Core& gl, const RenderContext& context,
                      GlFrameExecutor& executor, int step);

}  // namespace RenderWarmUp

}  // namespace quenlo::render
