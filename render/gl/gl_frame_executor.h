// Replays a FramePlan on the current OpenGL context, with no policy of its
// own: it clears the bound draw framebuffer, streams the plan's std140
// records into one uniform buffer at the device's offset alignment, and
// issues every command in order. An indexed model draw whose model has
// corner tables in the plan draws through an element buffer of the
// executor's own, filled from the tables: the triangles that
// chooseCoveringTriangles keeps when the draw names a coverage, else all of
// them; chosen again only when the coverage, the range or the tables change.
// Without tables, a chunk's uploaded corner indices serve, and otherwise the
// plain soup, which gives the same pixels.
//
// One executor per context (vertex arrays are not shared); it must be made,
// used and destroyed with that context current.
#pragma once

#include <QOpenGLFunctions_4_3_Core>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "render/frame/frame_plan.h"

namespace quenlo::render {

class GlLayerHelper;
class RenderContext;
struct DepthStencilState;

class GlFrameExecutor {
 public:
  // keepChoices: the element buffers of choices stay for the next frame
  // (views redraw the same ranges); else each frame lets them go at its end.
  explicit GlFrameExecutor(QOpenGLFunctions_4_3_Core& gl, bool keepChoices = true);
  ~GlFrameExecutor();
  GlFrameExecutor(const GlFrameExecutor&) = delete;
  GlFrameExecutor& operator=(const GlFrameExecutor&) = delete;

  // The draw framebuffer and viewport are the caller's. Clears colour to the
  // plan's clear colour, depth to 1 and stencil to 0 (every write mask open
  // first), then replays the commands. A layered group of `count` layers
  // goes to helpers[0 .. count - 2] for layers 1 and on when there are that
  // many, else it is drawn here in order.
  void execute(const FramePlan& plan, const RenderContext& context,
               std::span<GlLayerHelper* const> helpers = {});

  // Lets go of the element buffers of choices and of the buffers the
  // choices are made in, until a frame needs them again.
  void releaseChoices();
  // Bytes those take now: element buffers and CPU buffers.
  int64_t choiceBytes() const;

 private:
  void stageUniforms(const FramePlan& plan, std::size_t alignment);
  void applyDepthStencil(const DepthStencilState& state, uint8_t reference);

  // The chosen triangles of a range of one chunk, as last chosen.
  struct Chosen {
    std::weak_ptr<const GPUMesh> mesh;
    std::weak_ptr<const CornerTables> tables;
    std::size_t chunk = 0;
    int64_t firstVertex = 0;
    int64_t vertexCount = 0;
    std::optional<PixelCoverage> coverage;  // none: every triangle
    GLuint buffer = 0;
    std::size_t capacity = 0;  // indices the buffer has room for
    GLsizei count = -1;        // indices chosen (-1: none yet)
    bool used = false;         // by the frame being drawn
  };
  // Draws the triangles of the draw's range through the tables: those that
  // may cover a pixel centre under `coverage`, or all without one; chosen
  // again unless they were chosen so for the same range and tables.
  void drawChosen(const std::shared_ptr<const GPUMesh>& mesh,
                  const std::shared_ptr<const CornerTables>& tables, std::size_t chunk, const Draw& draw,
                  const std::optional<PixelCoverage>& coverage, GLenum mode);
  // Room for `count` indices in the entry's buffer (bound to the copy
  // target); false when the device refuses it.
  bool makeRoom(Chosen& entry, std::size_t count);
  void releaseUnchosen();
  void useVertexArray(GLuint name);
  void drawModel(const FramePlan& plan, const Draw& draw, const RenderContext& context);
  // Hands layers 1 and on of the group opened at plan.commands[begin] to the
  // helpers; false (draw it all here) when there are too few.
  bool startLayers(const FramePlan& plan, std::size_t begin, int count,
                   const RenderContext& context, std::span<GlLayerHelper* const> helpers);
  // Copies the helpers' layers of the group plan.commands[begin ... end]
  // onto the target in order; a layer a helper failed is drawn here in its
  // turn.
  void copyLayers(const FramePlan& plan, std::size_t begin, std::size_t end, int count,
                  const RenderContext& context, std::span<GlLayerHelper* const> helpers);
  // Replays commands [from, to); with onlyLayer >= 0, only that layer's
  // draws (a group drawn here).
  void runCommands(const FramePlan& plan, std::size_t from, std::size_t to,
                   const RenderContext& context, std::span<GlLayerHelper* const> helpers,
                   int onlyLayer);

  QOpenGLFunctions_4_3_Core& gl_;
  GLuint modelVertexArray_ = 0;  // attribute 0: three floats per vertex from binding 0
  GLuint emptyVertexArray_ = 0;  // the other programs read no attributes
  GLuint uniformBuffer_ = 0;
  std::vector<std::byte> staging_;
  std::vector<std::size_t> uniformOffsets_;  // per command (SetUniforms only)
  GLuint vertexArray_ = 0;                   // bound now
  bool drewModels_ = false;                  // in this frame
  const bool keepChoices_;
  std::vector<Chosen> chosen_;
  CoverageScratch scratch_;
};

}  // namespace quenlo::render
