/*
 * Replays a FramePlan as GL calls. execute() puts the context into a known state, clears the
 * target and packs the plan's uniform records into one buffer, then runCommands() walks the
 * commands in order. Model draws pass through drawModel(), which prefers an index list chosen for
 * the current coverage and falls back to stored indices or the plain soup. A group of layers can
 * be shared out to helpers by startLayers() and merged by copyLayers(), with a failed layer
 * replayed here. Chosen lists live in chosen_ across frames when keepChoices_ is set, and are
 * swept after the commands.
 */
#include "render/gl/gl_frame_executor.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "render/gl/gl_debug.h"
#include "render/gl/gl_layer_helper.h"
#include "render/gl/gl_mesh_uploader.h"
#include "render/gl/render_context.h"

namespace quenlo::render {
namespace {

// Rounds up by integer division, so the alignment need not be a power of two but must not be 0.
// With alignment 256, 300 becomes 555 / 256 * 256 = 512, and 256 stays 256.
std::size_t alignUp(std::size_t value, std::size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

GLenum primitive(Primitive p) {
  return p == Primitive::triangleStrip ? GL_TRIANGLE_STRIP : GL_TRIANGLES;
}

// The mesh triangle that starts the chunk.
std::size_t firstTriangleOf(const GPUMesh& mesh, std::size_t chunk) {
  // The counts of the earlier chunks are summed: for chunks of 100, 50 and 70 triangles, chunk 2
  // starts at triangle 150 and chunk 0 at 0.
  std::size_t first = 0;
  for (std::size_t k = 0; k < chunk; ++k) first += static_cast<std::size_t>(mesh.chunks[k].triangles);
  return first;
}

}  // namespace

// The attribute format is recorded once in the model vertex array, so a model draw only has to
// swap the buffer at binding 0. The second vertex array has no attributes; it exists because the
// core profile refuses to draw with none bound.
GlFrameExecutor::GlFrameExecutor(QOpenGLFunctions_4_3_Core& gl, bool keepChoices)
    : gl_(gl), keepChoices_(keepChoices) {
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

// Deletes the names directly instead of queueing them. Vertex arrays are not shared between
// contexts, so the context that made them must be current here.
GlFrameExecutor::~GlFrameExecutor() {
  releaseChoices();
  gl_.glDeleteVertexArrays(1, &modelVertexArray_);
  gl_.glDeleteVertexArrays(1, &emptyVertexArray_);
  gl_.glDeleteBuffers(1, &uniformBuffer_);
}

// Lays the uniform records out one after another, each at an aligned offset, and files the offset
// under the index of its command. runCommands() must therefore walk the same plan with the same
// indices. With alignment 256, a modelFrame record (240 bytes) lies at 0, a modelParams record (64
// bytes) at 256, and the next one at 512.
void GlFrameExecutor::stageUniforms(const FramePlan& plan, std::size_t alignment) {
  staging_.clear();
  uniformOffsets_.assign(plan.commands.size(), 0);
  for (std::size_t i = 0; i < plan.commands.size(); ++i) {
    const auto* u = std::get_if<SetUniforms>(&plan.commands[i]);
    if (!u) continue;
    const auto blockSize = static_cast<std::size_t>(uniformBlockSize(u->block));
    const std::size_t offset = alignUp(staging_.size(), alignment);
    // A record shorter than its block (overlay shapes) is padded with zeros.
    staging_.resize(offset + blockSize, std::byte{0});
    // The copy stops at the block size, so an overlong record cannot run past the end of its slot.
    const std::span<const std::byte> bytes = plan.bytes(*u);
    std::memcpy(staging_.data() + offset, bytes.data(), std::min(bytes.size(), blockSize));
    uniformOffsets_[i] = offset;
  }
  // The store gets at least 16 bytes, so a plan without uniforms still leaves the buffer with a
  // real store.
  gl_.glBindBuffer(GL_UNIFORM_BUFFER, uniformBuffer_);
  // A new store each frame, so frames still in flight keep theirs.
  gl_.glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(std::max<std::size_t>(staging_.size(), 16)),
                   nullptr, GL_STREAM_DRAW);
  if (!staging_.empty()) {
    gl_.glBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(staging_.size()),
                        staging_.data());
  }
}

bool GlFrameExecutor::makeRoom(Chosen& entry, std::size_t count) {
  // Grown with room to spare, and made smaller when far too large, so that
  // a moving camera seldom allocates.
  if (entry.buffer != 0 && entry.capacity >= count && entry.capacity <= 2 * count + 65536) return true;
  // One million indices reserve 1,000,000 + 125,000 + 3,072 = 1,128,072. By the test above, that
  // buffer is then kept for counts from 531,268 up to 1,128,072.
  const std::size_t capacity = count + count / 8 + 3 * 1024;
  const bool made = entry.buffer == 0;
  if (made) gl_.glGenBuffers(1, &entry.buffer);
  gl_.glBindBuffer(GL_COPY_WRITE_BUFFER, entry.buffer);
  if (made) GlDebug::label(GL_BUFFER, entry.buffer, "chosen corners");
  // Errors left by earlier calls are cleared first, so the check after glBufferData speaks for the
  // allocation alone. The loop is bounded in case errors keep coming.
  for (int i = 0; i < 8 && gl_.glGetError() != GL_NO_ERROR; ++i) {
  }
  gl_.glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(capacity * sizeof(uint32_t)), nullptr,
                   GL_STREAM_DRAW);
  if (gl_.glGetError() != GL_NO_ERROR) {
    // A capacity of 0 makes the next call try to allocate again, reusing the buffer name.
    entry.capacity = 0;
    return false;
  }
  entry.capacity = capacity;
  return true;
}

// Draws a range of one chunk through a list of corner indices, which is rebuilt when the coverage
// differs from the one it was made for. Entries hold the mesh and tables weakly: once either is
// gone, lock() gives null and the entry no longer matches, even if a new object takes the same
// address.
void GlFrameExecutor::drawChosen(const std::shared_ptr<const GPUMesh>& mesh,
                                 const std::shared_ptr<const CornerTables>& tables, std::size_t chunk,
                                 const Draw& draw, const std::optional<PixelCoverage>& coverage,
                                 GLenum mode) {
  auto it = std::find_if(chosen_.begin(), chosen_.end(), [&](const Chosen& c) {
    return c.chunk == chunk && c.firstVertex == draw.firstVertex && c.vertexCount == draw.vertexCount &&
           c.mesh.lock() == mesh && c.tables.lock() == tables;
  });
  if (it == chosen_.end()) {
    Chosen fresh;
    fresh.mesh = mesh;
    fresh.tables = tables;
    fresh.chunk = chunk;
    fresh.firstVertex = draw.firstVertex;
    fresh.vertexCount = draw.vertexCount;
    chosen_.push_back(std::move(fresh));
    it = chosen_.end() - 1;
  }
  Chosen& entry = *it;
  entry.used = true;
  if (entry.count < 0 || entry.coverage != coverage) {
    const DistinctCorners& corners = tables->chunks[chunk];
    // Draw ranges count vertices and the choosing functions count triangles: firstVertex 300 with
    // vertexCount 600 means triangles 100 to 299 of the chunk.
    const auto first = static_cast<std::size_t>(draw.firstVertex / 3);
    const auto triangles = static_cast<std::size_t>(draw.vertexCount / 3);
    const int threads = std::clamp(usableCores(), 1, 8);
    std::size_t kept = 0;
    if (coverage) {
      // The tables' mesh holds the positions of the whole model, nine floats per triangle, so a
      // chunk that starts at triangle 150 begins at float 1350.
      const float* chunkPositions = tables->mesh->positions.data() + 9 * firstTriangleOf(*mesh, chunk);
      const std::span<const float> positions(chunkPositions, 9 * corners.triangleCount());
      kept = chooseCoveringTriangles(positions, corners, first, triangles, *coverage, threads, scratch_);
    } else {
      kept = chooseAllTriangles(corners, first, triangles, scratch_);
    }
    // Marks the list as invalid until it is completely written. The early returns below leave it
    // so, and the next draw of this range chooses again instead of using a broken list.
    entry.count = -1;
    const std::size_t count = 3 * kept;
    if (count > 0) {
      if (!makeRoom(entry, count)) {
        // Drawn as the plain soup, which gives the same pixels.
        gl_.glDrawArrays(mode, static_cast<GLint>(draw.firstVertex), static_cast<GLsizei>(draw.vertexCount));
        return;
      }
      gl_.glBindBuffer(GL_COPY_WRITE_BUFFER, entry.buffer);
      // Invalidating the old contents lets the driver hand out fresh memory instead of waiting for
      // earlier draws that still read this buffer.
      void* out = gl_.glMapBufferRange(GL_COPY_WRITE_BUFFER, 0,
                                       static_cast<GLsizeiptr>(count * sizeof(uint32_t)),
                                       GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
      if (out) writeChosenIndices(corners, scratch_, threads, static_cast<uint32_t*>(out));
      // glUnmapBuffer may report that the contents were lost while mapped; the indices are then
      // unusable and the plain soup is drawn.
      if (!out || gl_.glUnmapBuffer(GL_COPY_WRITE_BUFFER) != GL_TRUE) {
        gl_.glDrawArrays(mode, static_cast<GLint>(draw.firstVertex), static_cast<GLsizei>(draw.vertexCount));
        return;
      }
    }
    entry.coverage = coverage;
    entry.count = static_cast<GLsizei>(count);
  }
  // An empty choice is remembered like any other, so while the coverage stays the same it costs
  // neither a new choice nor a draw.
  if (entry.count == 0) return;
  gl_.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, entry.buffer);  // vertex-array state
  gl_.glDrawElements(mode, entry.count, GL_UNSIGNED_INT, nullptr);
}

// Keeps the entries drawn since the last sweep and deletes the rest with their buffers, then
// clears the marks for the next frame. It has to run after the last draw of a frame, or lists
// still to be used would be thrown away. Without keepChoices_ nothing is kept.
void GlFrameExecutor::releaseUnchosen() {
  auto unused = std::stable_partition(chosen_.begin(), chosen_.end(),
                                      [&](const Chosen& c) { return c.used && keepChoices_; });
  for (auto it = unused; it != chosen_.end(); ++it)
    if (it->buffer != 0) gl_.glDeleteBuffers(1, &it->buffer);
  chosen_.erase(unused, chosen_.end());
  for (Chosen& c : chosen_) c.used = false;
  if (!keepChoices_) scratch_ = {};
}

void GlFrameExecutor::releaseChoices() {
  for (const Chosen& c : chosen_)
    if (c.buffer != 0) gl_.glDeleteBuffers(1, &c.buffer);
  chosen_.clear();
  scratch_ = {};
}

int64_t GlFrameExecutor::choiceBytes() const {
  // Capacities are counted, not sizes, so the sum is what has been reserved. An entry whose
  // allocation failed adds 0.
  std::size_t bytes = scratch_.chosen.capacity() * sizeof(uint64_t) +
                      scratch_.blockOffsets.capacity() * sizeof(std::size_t);
  for (const PageVector<float>& window : scratch_.windows) bytes += window.capacity() * sizeof(float);
  for (const Chosen& c : chosen_) bytes += c.capacity * sizeof(uint32_t);
  return static_cast<int64_t>(bytes);
}

void GlFrameExecutor::applyDepthStencil(const DepthStencilState& s, uint8_t reference) {
  // The depth test stays on even for states that accept every fragment, because GL writes no depth
  // while the test is disabled.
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

void GlFrameExecutor::useVertexArray(GLuint name) {
  // Skips a redundant bind. This holds only while vertex arrays are bound through this method
  // during a frame; a direct bind would leave vertexArray_ stale.
  if (vertexArray_ == name) return;
  gl_.glBindVertexArray(name);
  vertexArray_ = name;
}

void GlFrameExecutor::drawModel(const FramePlan& plan, const Draw& draw, const RenderContext& context) {
  const GLenum mode = primitive(draw.primitive);
  const auto& mesh = plan.meshes.at(static_cast<std::size_t>(draw.model));
  // A missing mesh or a chunk index out of range skips the draw, while a model index beyond the
  // plan's meshes makes at() throw.
  if (!mesh || draw.chunk < 0 || static_cast<std::size_t>(draw.chunk) >= mesh->chunks.size()) return;
  const auto chunk = static_cast<std::size_t>(draw.chunk);
  const auto* storage = dynamic_cast<const GlChunkStorage*>(mesh->chunks[chunk].storage.get());
  if (!storage) return;
  useVertexArray(modelVertexArray_);
  drewModels_ = true;
  gl_.glBindVertexBuffer(0, storage->positions, 0, 3 * sizeof(float));
  // Some texture is bound for each model, so one without file colours does not inherit the colours
  // of the model before it.
  const GLuint colors = draw.fileColors && storage->colorTexture != 0 ? storage->colorTexture
                                                                       : context.emptyColorTexture();
  gl_.glBindTexture(GL_TEXTURE_BUFFER, colors);
  const auto count = static_cast<GLsizei>(draw.vertexCount);
  const auto model = static_cast<std::size_t>(draw.model);
  const std::shared_ptr<const CornerTables>& tables =
      model < plan.corners.size() ? plan.corners[model] : std::shared_ptr<const CornerTables>();
  // Chosen lists come first, then the chunk's stored indices, then the soup. An out-of-range
  // coverage index leaves the coverage empty, which makes drawChosen() take the whole range.
  if (draw.indexed && tables && tables->fit(*mesh)) {
    std::optional<PixelCoverage> coverage;
    if (draw.coverage >= 0 && static_cast<std::size_t>(draw.coverage) < plan.coverages.size())
      coverage = plan.coverages[static_cast<std::size_t>(draw.coverage)];
    drawChosen(mesh, tables, chunk, draw, coverage, mode);
    return;
  }
  if (draw.indexed && storage->corners != 0) {
    gl_.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, storage->corners);  // vertex-array state
    // The index buffer has one entry per corner, so firstVertex is also a position in it; 300
    // becomes byte offset 1200.
    const std::size_t offset = static_cast<std::size_t>(draw.firstVertex) * sizeof(uint32_t);
    gl_.glDrawElements(mode, count, GL_UNSIGNED_INT, reinterpret_cast<const void*>(offset));
    return;
  }
  gl_.glDrawArrays(mode, static_cast<GLint>(draw.firstVertex), count);
}

// Hands layers 1 and up to the helpers and leaves layer 0 to the caller: three layers need two
// helpers, with layer 2 going to helpers[1]. On false nothing has been started, and the caller
// draws the whole group itself.
bool GlFrameExecutor::startLayers(const FramePlan& plan, std::size_t begin, int count,
                                  const RenderContext& context,
                                  std::span<GlLayerHelper* const> helpers) {
  if (count < 2 || helpers.size() < static_cast<std::size_t>(count - 1)) return false;
  std::size_t end = begin + 1;
  while (end < plan.commands.size() && !std::holds_alternative<EndLayers>(plan.commands[end])) ++end;
  GLint viewport[4] = {0, 0, 0, 0};
  gl_.glGetIntegerv(GL_VIEWPORT, viewport);
  if (viewport[2] <= 0 || viewport[3] <= 0) return false;
  for (int layer = 1; layer < count; ++layer) {
    // The whole plan (its meshes, corner tables and coverages) but the
    // commands of the group that this layer draws.
    FramePlan part = plan;
    part.clearColor = {0, 0, 0, 0};  // alpha 0: not drawn
    part.commands.clear();
    // Draws of other layers are dropped but state commands are kept, so each helper goes through
    // the same state changes. Commands before the group are not passed on, so a layer's draws can
    // rely only on state set inside it.
    for (std::size_t i = begin + 1; i < end; ++i) {
      const auto* draw = std::get_if<Draw>(&plan.commands[i]);
      if (draw && draw->layer != layer) continue;
      part.commands.push_back(plan.commands[i]);
    }
    // The last frame's copy from the helper's textures must be done before
    // it draws into them again.
    GLsync after = gl_.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    helpers[static_cast<std::size_t>(layer - 1)]->start(std::move(part), context, viewport[2],
                                                         viewport[3], after);
  }
  // A fence that is still unflushed may never signal to another context, which would leave a
  // helper waiting on it.
  gl_.glFlush();
  return true;
}

// Merges the helpers' layers in ascending order. The state set for the copy is not put back, so
// commands after the group have to set what they need.
void GlFrameExecutor::copyLayers(const FramePlan& plan, std::size_t begin, std::size_t end,
                                 int count, const RenderContext& context,
                                 std::span<GlLayerHelper* const> helpers) {
  bool copying = false;  // the copy's state is set
  for (int layer = 1; layer < count; ++layer) {
    GlLayerHelper& helper = *helpers[static_cast<std::size_t>(layer - 1)];
    if (!helper.finish()) {
      // Drawn here instead, in its turn.
      runCommands(plan, begin + 1, end, context, helpers, layer);
      // The replay has changed the program, the vertex array and other state, so the next copy
      // must set its own again.
      copying = false;
      continue;
    }
    if (!copying) {
      gl_.glUseProgram(context.program(ShaderProgram::layer));
      gl_.glDisable(GL_BLEND);
      gl_.glDisable(GL_CULL_FACE);
      gl_.glDisable(GL_STENCIL_TEST);
      gl_.glDisable(GL_POLYGON_OFFSET_FILL);
      gl_.glEnable(GL_DEPTH_TEST);
      // Testing against the depth already in the target lets the nearer surface win between
      // layers, as if they had been drawn together.
      gl_.glDepthFunc(GL_LEQUAL);
      gl_.glDepthMask(GL_TRUE);
      useVertexArray(emptyVertexArray_);
      copying = true;
    }
    gl_.glActiveTexture(GL_TEXTURE1);
    gl_.glBindTexture(GL_TEXTURE_2D, helper.colorTexture());
    gl_.glActiveTexture(GL_TEXTURE2);
    gl_.glBindTexture(GL_TEXTURE_2D, helper.depthTexture());
    gl_.glDrawArrays(GL_TRIANGLES, 0, 3);
    // The helper's textures are not left bound, and model draws find unit 0
    // active.
    gl_.glBindTexture(GL_TEXTURE_2D, 0);
    gl_.glActiveTexture(GL_TEXTURE1);
    gl_.glBindTexture(GL_TEXTURE_2D, 0);
    gl_.glActiveTexture(GL_TEXTURE0);
  }
}

// Runs the commands in [from, to). A negative onlyLayer is the normal run; otherwise only that
// layer's draws are made, while state commands still take effect. The loop uses indices into the
// full plan in both cases, which keeps uniformOffsets_ valid during a replay.
void GlFrameExecutor::runCommands(const FramePlan& plan, std::size_t from, std::size_t to,
                                  const RenderContext& context,
                                  std::span<GlLayerHelper* const> helpers, int onlyLayer) {
  int layers = 0;             // while drawing layer 0 of a group handed out: its count
  std::size_t groupBegin = 0;  // that group's BeginLayers
  for (std::size_t i = from; i < to; ++i) {
    const FrameCommand& command = plan.commands[i];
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
        // These factors expect colours already multiplied by alpha: source 0.5 at alpha 0.5 over
        // 1.0 gives 0.5 + 1.0 * 0.5 = 1.0.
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
        // glPolygonOffset takes the slope factor first and the constant second.
        gl_.glPolygonOffset(bias->slopeScale, bias->constant);
      }
    } else if (const auto* u = std::get_if<SetUniforms>(&command)) {
      gl_.glBindBufferRange(GL_UNIFORM_BUFFER, static_cast<GLuint>(uniformBinding(u->block)),
                            uniformBuffer_, static_cast<GLintptr>(uniformOffsets_[i]),
                            uniformBlockSize(u->block));
    } else if (const auto* begin = std::get_if<BeginLayers>(&command)) {
      // If the helpers cannot take the group, layers stays 0: the draws below then run here for
      // each layer, and EndLayers has nothing to merge.
      if (onlyLayer < 0 && startLayers(plan, i, begin->count, context, helpers)) {
        layers = begin->count;
        groupBegin = i;
      }
    } else if (std::holds_alternative<EndLayers>(command)) {
      if (layers > 1) copyLayers(plan, groupBegin, i, layers, context, helpers);
      layers = 0;
    } else if (const auto* draw = std::get_if<Draw>(&command)) {
      if (layers > 1 && draw->layer != 0) continue;        // a helper draws it
      if (onlyLayer >= 0 && draw->layer != onlyLayer) continue;  // replaying one layer
      if (draw->model >= 0) {
        drawModel(plan, *draw, context);
        continue;
      }
      const GLenum mode = primitive(draw->primitive);
      const auto count = static_cast<GLsizei>(draw->vertexCount);
      // A draw without a model has no vertex attributes, so its vertex stage must work out
      // positions from the vertex and instance numbers and the uniforms.
      useVertexArray(emptyVertexArray_);
      if (draw->instanceCount == 1) {
        gl_.glDrawArrays(mode, 0, count);
      } else {
        gl_.glDrawArraysInstanced(mode, 0, count, static_cast<GLsizei>(draw->instanceCount));
      }
    }
  }
}

void GlFrameExecutor::execute(const FramePlan& plan, const RenderContext& context,
                              std::span<GlLayerHelper* const> helpers) {
  // The context may carry state from other code. An enabled scissor test, for one, would restrict
  // the clear below to its rectangle.
  gl_.glDisable(GL_SCISSOR_TEST);
  gl_.glDisable(GL_DITHER);
  gl_.glDisable(GL_BLEND);
  gl_.glDisable(GL_POLYGON_OFFSET_FILL);
  gl_.glDisable(GL_FRAMEBUFFER_SRGB);
  gl_.glEnable(GL_MULTISAMPLE);
  gl_.glEnable(GL_CLIP_DISTANCE0);

  // glClear obeys the write masks, and the last frame may have ended with depth or stencil writes
  // masked off, so they are opened first.
  gl_.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl_.glDepthMask(GL_TRUE);
  gl_.glStencilMask(0xFF);
  gl_.glClearColor(plan.clearColor.x, plan.clearColor.y, plan.clearColor.z, plan.clearColor.w);
  gl_.glClearDepth(1.0);
  gl_.glClearStencil(0);
  gl_.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);

  applyDepthStencil(*context.depthState({}), 0);
  // Must come before runCommands(), which binds ranges of this buffer at the offsets computed
  // here.
  stageUniforms(plan, static_cast<std::size_t>(context.uniformOffsetAlignment()));

  // The remembered name is reset because the previous frame ended with a direct bind of 0 and
  // other code may have bound its own since.
  vertexArray_ = 0;
  drewModels_ = false;
  gl_.glActiveTexture(GL_TEXTURE0);
  runCommands(plan, 0, plan.commands.size(), context, helpers, -1);

  releaseUnchosen();
  gl_.glDisable(GL_CULL_FACE);
  gl_.glBindTexture(GL_TEXTURE_BUFFER, 0);
  if (drewModels_) {
    // The vertex array lets go of the chunks' buffers, which another
    // context of the share group may delete before this one draws again.
    useVertexArray(modelVertexArray_);
    gl_.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    gl_.glBindVertexBuffer(0, 0, 0, 3 * sizeof(float));
  }
  gl_.glBindVertexArray(0);
  gl_.glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
  gl_.glUseProgram(0);
  gl_.glBindBuffer(GL_UNIFORM_BUFFER, 0);
  gl_.glDisable(GL_POLYGON_OFFSET_FILL);
  gl_.glDisable(GL_STENCIL_TEST);
  gl_.glDisable(GL_BLEND);
}

}  // namespace quenlo::render
