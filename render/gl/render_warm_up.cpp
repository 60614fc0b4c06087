/*
 * Draws a small cube through the same encoder, executor, targets and read-back that real frames
 * use, so that first-use costs are paid early. onCurrentContext() turns a step number into a view
 * mode, request group and sample count, uploads the cube and passes the requests to drawAll().
 * Each step builds its own mesh and targets, so steps share only the context and the executor. A
 * false result means that the step could not finish.
 */
#include "render/gl/render_warm_up.h"

#include <array>
#include <optional>
#include <utility>

#include "render/frame/frame_encoder.h"
#include "render/frame/thumbnail_request.h"
#include "render/gl/gl_frame_executor.h"
#include "render/gl/gl_mesh_uploader.h"
#include "render/gl/render_context.h"
#include "render/gl/render_targets.h"

namespace quenlo::render::RenderWarmUp {
namespace {

// Drops errors left by earlier calls, so the check after the buffer allocation sees only its own.
void clearErrors(QOpenGLFunctions_4_3_Core& gl) {
  for (int i = 0; i < 32 && gl.glGetError() != GL_NO_ERROR; ++i) {
  }
}


// A pixel pack buffer for one read-back, freed with its owner.
struct ReadbackBuffer {
  QOpenGLFunctions_4_3_Core& gl;
  GLuint name = 0;
  ~ReadbackBuffer() {
    if (name != 0) gl.glDeleteBuffers(1, &name);
  }
};

// Draws every request into side x side targets of `samples` samples,
// resolving and reading back each frame as an offscreen render does.
bool drawAll(QOpenGLFunctions_4_3_Core& gl, const RenderContext& context, GlFrameExecutor& executor,
             const std::vector<DrawRequest>& requests, int samples) {
  constexpr int side = targetSide;
  RenderTargets targets(context, gl);
  // At 256 x 256 and 4 samples the targets take 3,145,728 bytes, far below the multisample budget,
  // so the fallback does not change the count being warmed.
  if (!targets.ensure(side, side, samples)) return false;
  ResolveTarget resolved{gl};
  // A single-sample target is read directly, so it needs no resolve framebuffer.
  if (targets.samples() > 1 && !resolved.make(side, side)) return false;
  ReadbackBuffer readback{gl};
  // Four bytes per BGRA pixel: 256 x 256 x 4 = 262,144.
  const GLsizeiptr bytes = GLsizeiptr{side} * side * 4;
  gl.glGenBuffers(1, &readback.name);
  clearErrors(gl);
  gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, readback.name);
  gl.glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
  gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  if (gl.glGetError() != GL_NO_ERROR) return false;

  for (const DrawRequest& request : requests) {
    // Bound for every request, because the end of each pass sets the binding back to 0.
    gl.glBindFramebuffer(GL_FRAMEBUFFER, targets.framebuffer());
    gl.glViewport(0, 0, side, side);
    executor.execute(encodeFrame(request), context);
    GLuint source = targets.framebuffer();
    if (targets.samples() > 1) {
      targets.resolveInto(resolved.framebuffer);
      source = resolved.framebuffer;
    }
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
    gl.glReadBuffer(GL_COLOR_ATTACHMENT0);
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, readback.name);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // With a pack buffer bound, the null pointer is offset 0 into that buffer, and the call need
    // not wait for the pixels.
    gl.glReadPixels(0, 0, side, side, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }

  // Mapping waits for the last read-back, as an offscreen render's does.
  gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, readback.name);
  const void* mapped = gl.glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, bytes, GL_MAP_READ_BIT);
  // The pixels themselves are not used; a successful mapping is all that counts.
  if (mapped) gl.glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
  gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  return mapped != nullptr;
}

}  // namespace

std::shared_ptr<const mesh::Mesh> warmUpMesh() {
  using mesh::Vec3;
  // Two triangles per face, wound counterclockwise seen from outside, so the normals point
  // outwards.
  const std::array<std::array<Vec3, 3>, 12> triangles{{
      {{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}}}, {{{0, 0, 0}, {1, 1, 0}, {1, 0, 0}}},
      {{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}}}, {{{0, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
      {{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}}}, {{{0, 0, 0}, {1, 0, 1}, {0, 0, 1}}},
      {{{0, 1, 0}, {0, 1, 1}, {1, 1, 1}}}, {{{0, 1, 0}, {1, 1, 1}, {1, 1, 0}}},
      {{{0, 0, 0}, {0, 0, 1}, {0, 1, 1}}}, {{{0, 0, 0}, {0, 1, 1}, {0, 1, 0}}},
      {{{1, 0, 0}, {1, 1, 0}, {1, 1, 1}}}, {{{1, 0, 0}, {1, 1, 1}, {1, 0, 1}}},
  }};
  std::vector<float> positions;
  std::vector<uint32_t> colors;
  for (std::size_t t = 0; t < triangles.size(); ++t) {
    for (const Vec3& p : triangles[t]) positions.insert(positions.end(), {p.x, p.y, p.z});
    // Colours go by triangle, so each face gets one coloured and one uncoloured half and both
    // cases are drawn. The 12 triangles give 108 floats and 12 colours.
    colors.push_back(t % 2 == 0 ? 0xFF3080C0u : mesh::noColor);
  }
  return mesh::Mesh::make(std::move(positions), static_cast<int64_t>(triangles.size()),
                          mesh::Bounds{{0, 0, 0}, {1, 1, 1}}, std::move(colors));
}

std::vector<DrawRequest> warmUpRequests(const mesh::Mesh& mesh, std::shared_ptr<const GPUMesh> gpu,
                                        ViewMode mode, int group) {
  const RGBA color = RGBA::fromArgb(0xFFF08A24, true);
  const SceneStyle defaults;
  // The two thumbnails differ only in background, opaque or fully transparent.
  if (group == 0) {
    return {thumbnailRequest(mesh, gpu, color, defaults.background, targetSide, true, mode),
            thumbnailRequest(mesh, gpu, color, RGBA{0, 0, 0, 0}, targetSide, true, mode)};
  }
  // Everything an on-screen frame can hold.
  DrawRequest full = thumbnailRequest(mesh, gpu, color, defaults.background, targetSide, true, mode);
  full.style.showGrid = true;
  full.style.showAxes = true;
  full.style.gridMinor = defaults.gridMinor;
  full.style.gridMajor = defaults.gridMajor;
  // The plane at 0.5 cuts the unit cube in half, leaving a cut area for the caps to fill.
  full.section = SectionPlane{mesh::ModelAxis::z, 0.5f, RGBA::fromArgb(0xFF40C040, true), false, true};
  full.measure = MeasureOverlay{{{0, 0, 0}, {1, 1, 1}}, RGBA::fromArgb(0xFFFFD000, true)};
  full.overlays = true;
  return {std::move(full)};
}

bool onCurrentContext(QOpenGLFunctions_4_3_Core& gl, const RenderContext& context,
                      GlFrameExecutor& executor, int step) {
  // An out-of-range step is refused before any GL call.
  if (step < 0 || step >= stepCount) return false;
  const bool singleSample = step >= stepCount / 2;
  // The first six steps have then already drawn at one sample, so skipping counts as success.
  if (singleSample && context.offscreenSampleCount() == 1) return true;
  const std::shared_ptr<const mesh::Mesh> cube = warmUpMesh();
  GlChunkUploader uploader(gl);
  std::shared_ptr<const GPUMesh> gpu =
      buildGPUMesh(*cube, context.chunkTriangleLimit(), uploader, {}, context.cornerIndices());
  if (!gpu) return false;
  // Two steps share a mode, one per group. Step 5 gives mode index 2 with group 1; step 9 gives 4
  // % 3 = 1 with group 1, at one sample.
  const ViewMode mode = allViewModes[static_cast<std::size_t>((step / 2) % 3)];
  const bool ok = drawAll(gl, context, executor, warmUpRequests(*cube, std::move(gpu), mode, step % 2),
                          singleSample ? 1 : context.offscreenSampleCount());
  // Runs after a failed draw too, so no work of this step is left queued on the GPU.
  gl.glFinish();
  return ok;
}

}  // namespace quenlo::render::RenderWarmUp
