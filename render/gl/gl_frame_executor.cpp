#include "render/gl/gl_frame_executor.h"

#include <cstring>

#include "render/gl/gl_debug.h"
#include "render/gl/gl_mesh_uploader.h"
#include "render/gl/render_context.h"

namespace quenlo::render {
namespace {

std::size_t alignUp(std::size_t value, std::size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

GLenum primitive(Primitive p) {
  return p == Primitive::triangleStrip ? GL_TRIANGLE_STRIP : GL_TRIANGLES;
}

}  // namespace

GlFrameExecutor::GlFrameExecutor(QOpenGLFunctions_4_3_Core& gl) : gl_(gl) {
  gl_.glGenVertexArrays(1, &modelVertexArray_);
  gl_.glBindVertexArray(modelVertexArray_);
  gl_.glVertexAttribFormat(0, 3, GL_FLOAT, GL_FALSE, 0);
  gl_.glVertexAttribBinding(0, 0);
  gl_.glEnableVertexAttribArray(0);
  gl_.glGenVertexArrays(1, &emptyVertexArray_);
  gl_.glBindVertexArray(0);
  gl_.glGenBuffers(1, &uniformBuffer_);
  gl_.glBindBuffer(GL_UNIFORM_BUFFER, uniformBuffer_);
  GlDebug::label(GL_BUFFER, uniformBuffer_, "frame uniforms");
  gl_.glBindBuffer(GL_UNIFORM_BUFFER, 0);
}

GlFrameExecutor::~GlFrameExecutor() {
  gl_.glDeleteVertexArrays(1, &modelVertexArray_);
  gl_.glDeleteVertexArrays(1, &emptyVertexArray_);
  gl_.glDeleteBuffers(1, &uniformBuffer_);
}

void GlFrameExecutor::stageUniforms(const FramePlan& plan, std::size_t alignment) {
  staging_.clear();
  uniformOffsets_.clear();
  for (const FrameCommand& command : plan.commands) {
    const auto* u = std::get_if<SetUniforms>(&command);
    if (!u) continue;
    const auto blockSize = static_cast<std::size_t>(uniformBlockSize(u->block));
    const std::size_t offset = alignUp(staging_.size(), alignment);
    // A record shorter than its block (overlay shapes) is padded with zeros.
    staging_.resize(offset + blockSize, std::byte{0});
    const std::span<const std::byte> bytes = plan.bytes(*u);
    std::memcpy(staging_.data() + offset, bytes.data(), std::min(bytes.size(), blockSize));
    uniformOffsets_.push_back(offset);
  }
  gl_.glBindBuffer(GL_UNIFORM_BUFFER, uniformBuffer_);
  // A new store each frame, so frames still in flight keep theirs.
  gl_.glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(std::max<std::size_t>(staging_.size(), 16)),
                   nullptr, GL_STREAM_DRAW);
  if (!staging_.empty()) {
    gl_.glBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(staging_.size()),
                        staging_.data());
  }
}

void GlFrameExecutor::applyDepthStencil(const DepthStencilState& s, uint8_t reference) {
  gl_.glEnable(GL_DEPTH_TEST);
  gl_.glDepthFunc(s.depthFunc);
  gl_.glDepthMask(s.depthWrite);
  if (!s.stencilTest) {
    gl_.glDisable(GL_STENCIL_TEST);
    return;
  }
  gl_.glEnable(GL_STENCIL_TEST);
  gl_.glStencilFunc(s.stencilFunc, reference, s.stencilReadMask);
  gl_.glStencilOp(s.stencilFail, s.depthFail, s.pass);
  gl_.glStencilMask(s.stencilWriteMask);
}

void GlFrameExecutor::execute(const FramePlan& plan, const RenderContext& context) {
  gl_.glDisable(GL_SCISSOR_TEST);
  gl_.glDisable(GL_DITHER);
  gl_.glDisable(GL_BLEND);
  gl_.glDisable(GL_POLYGON_OFFSET_FILL);
  gl_.glDisable(GL_FRAMEBUFFER_SRGB);
  gl_.glEnable(GL_MULTISAMPLE);
  gl_.glEnable(GL_CLIP_DISTANCE0);

  gl_.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl_.glDepthMask(GL_TRUE);
  gl_.glStencilMask(0xFF);
  gl_.glClearColor(plan.clearColor.x, plan.clearColor.y, plan.clearColor.z, plan.clearColor.w);
  gl_.glClearDepth(1.0);
  gl_.glClearStencil(0);
  gl_.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);

  applyDepthStencil(*context.depthState({}), 0);
  stageUniforms(plan, static_cast<std::size_t>(context.uniformOffsetAlignment()));

  GLuint vertexArray = 0;
  bool drewModels = false;
  auto useVertexArray = [&](GLuint name) {
    if (vertexArray == name) return;
    gl_.glBindVertexArray(name);
    vertexArray = name;
  };
  gl_.glActiveTexture(GL_TEXTURE0);
  std::size_t uniformIndex = 0;

  for (const FrameCommand& command : plan.commands) {
    if (std::holds_alternative<DisableCulling>(command)) {
      gl_.glDisable(GL_CULL_FACE);
    } else if (std::holds_alternative<CullBackFaces>(command)) {
      gl_.glFrontFace(GL_CCW);
      gl_.glCullFace(GL_BACK);
      gl_.glEnable(GL_CULL_FACE);
    } else if (const auto* group = std::get_if<PushDebugGroup>(&command)) {
      GlDebug::pushGroup(group->label);
    } else if (std::holds_alternative<PopDebugGroup>(command)) {
      GlDebug::popGroup();
    } else if (const auto* pipeline = std::get_if<SetPipeline>(&command)) {
      gl_.glUseProgram(context.program(pipeline->program));
      if (pipeline->blend) {
        gl_.glEnable(GL_BLEND);
        gl_.glBlendEquation(GL_FUNC_ADD);
        gl_.glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      } else {
        gl_.glDisable(GL_BLEND);
      }
    } else if (const auto* ds = std::get_if<SetDepthStencil>(&command)) {
      applyDepthStencil(*context.depthState(ds->key), ds->reference);
    } else if (const auto* bias = std::get_if<SetDepthBias>(&command)) {
      if (bias->constant == 0 && bias->slopeScale == 0) {
        gl_.glDisable(GL_POLYGON_OFFSET_FILL);
      } else {
        gl_.glEnable(GL_POLYGON_OFFSET_FILL);
        gl_.glPolygonOffset(bias->slopeScale, bias->constant);
      }
    } else if (const auto* u = std::get_if<SetUniforms>(&command)) {
      gl_.glBindBufferRange(GL_UNIFORM_BUFFER, static_cast<GLuint>(uniformBinding(u->block)),
                            uniformBuffer_, static_cast<GLintptr>(uniformOffsets_[uniformIndex++]),
                            uniformBlockSize(u->block));
    } else if (const auto* draw = std::get_if<Draw>(&command)) {
      const GLenum mode = primitive(draw->primitive);
      const auto count = static_cast<GLsizei>(draw->vertexCount);
      if (draw->model < 0) {
        useVertexArray(emptyVertexArray_);
        if (draw->instanceCount == 1) {
          gl_.glDrawArrays(mode, 0, count);
        } else {
          gl_.glDrawArraysInstanced(mode, 0, count, static_cast<GLsizei>(draw->instanceCount));
        }
        continue;
      }
      const auto& mesh = plan.meshes.at(static_cast<std::size_t>(draw->model));
      if (!mesh || draw->chunk < 0 || static_cast<std::size_t>(draw->chunk) >= mesh->chunks.size())
        continue;
      const auto* storage = dynamic_cast<const GlChunkStorage*>(
          mesh->chunks[static_cast<std::size_t>(draw->chunk)].storage.get());
      if (!storage) continue;
      useVertexArray(modelVertexArray_);
      drewModels = true;
      gl_.glBindVertexBuffer(0, storage->positions, 0, 3 * sizeof(float));
      const GLuint colors =
          draw->fileColors && storage->colorTexture != 0 ? storage->colorTexture
                                                         : context.emptyColorTexture();
      gl_.glBindTexture(GL_TEXTURE_BUFFER, colors);
      if (draw->indexed && storage->corners != 0) {
        gl_.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, storage->corners);  // vertex-array state
        gl_.glDrawElements(mode, count, GL_UNSIGNED_INT, nullptr);
      } else {
        gl_.glDrawArrays(mode, 0, count);
      }
    }
  }

  gl_.glDisable(GL_CULL_FACE);
  gl_.glBindTexture(GL_TEXTURE_BUFFER, 0);
  if (drewModels) {
    // The vertex array lets go of the chunks' buffers, which another
    // context of the share group may delete before this one draws again.
    useVertexArray(modelVertexArray_);
    gl_.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    gl_.glBindVertexBuffer(0, 0, 0, 3 * sizeof(float));
  }
  gl_.glBindVertexArray(0);
  gl_.glUseProgram(0);
  gl_.glBindBuffer(GL_UNIFORM_BUFFER, 0);
  gl_.glDisable(GL_POLYGON_OFFSET_FILL);
  gl_.glDisable(GL_STENCIL_TEST);
  gl_.glDisable(GL_BLEND);
}

}  // namespace quenlo::render
