// Replays a FramePlan on the current OpenGL context, with no policy of its
// own: it clears the bound draw framebuffer, streams the plan's std140
// records into one uniform buffer at the device's offset alignment, and
// issues every command in order.
//
// One executor per context (vertex arrays are not shared); it must be made,
// used and destroyed with that context current.
#pragma once

#include <QOpenGLFunctions_4_3_Core>

#include <cstddef>
#include <vector>

#include "render/frame/frame_plan.h"

namespace quenlo::render {

class RenderContext;
struct DepthStencilState;

class GlFrameExecutor {
 public:
  explicit GlFrameExecutor(QOpenGLFunctions_4_3_Core& gl);
  ~GlFrameExecutor();
  GlFrameExecutor(const GlFrameExecutor&) = delete;
  GlFrameExecutor& operator=(const GlFrameExecutor&) = delete;

  // The draw framebuffer and viewport are the caller's. Clears colour to the
  // plan's clear colour, depth to 1 and stencil to 0 (every write mask open
  // first), then replays the commands.
  void execute(const FramePlan& plan, const RenderContext& context);

 private:
  void stageUniforms(const FramePlan& plan, std::size_t alignment);
  void applyDepthStencil(const DepthStencilState& state, uint8_t reference);

  QOpenGLFunctions_4_3_Core& gl_;
  GLuint modelVertexArray_ = 0;  // attribute 0: three floats per vertex from binding 0
  GLuint emptyVertexArray_ = 0;  // the other programs read no attributes
  GLuint uniformBuffer_ = 0;
  std::vector<std::byte> staging_;
  std::vector<std::size_t> uniformOffsets_;  // per SetUniforms, in plan order
};

}  // namespace quenlo::render
