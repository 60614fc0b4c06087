// A thread with an OpenGL context of its own, in the application's share
// group, that draws one layer of a frame's models (see BeginLayers) into
// colour and depth textures of its own while the view's thread draws
// another. A software rasterizer shades, sets up and bins every triangle on
// the thread that draws, so each helper takes a share of that work.
//
// Made and destroyed on the GUI thread (its offscreen surface); start and
// finish are called from the thread that draws the view. Destroying it ends
// the thread and frees its context, textures and buffers.
#pragma once

#include <QOpenGLFunctions_4_3_Core>

#include <memory>

#include "render/frame/frame_plan.h"

namespace quenlo::render {

class RenderContext;

// The cores this process may run on (its affinity), not all the machine's.
int usableCores();

// How many helpers a view drawing with `context` uses: none on a GPU, and on
// a software rasterizer one when the process may use at least four cores
// (the view's thread, the helper and the rasterizer's threads).
int layerHelpersFor(const RenderContext& context);

class GlLayerHelper {
 public:
  // With `warmWith`, the thread first draws a small frame of solid models
  // with that context's programs, so that its first layer costs no more than
  // the next (a new context compiles what it first draws with).
  explicit GlLayerHelper(std::shared_ptr<const RenderContext> warmWith = nullptr);
  // Waits for a drawing under way, then stops the thread.
  ~GlLayerHelper();
  GlLayerHelper(const GlLayerHelper&) = delete;
  GlLayerHelper& operator=(const GlLayerHelper&) = delete;

  // Starts drawing `plan` on a width x height target of the helper's, once
  // `after` (a fence of the caller's context, flushed, or null) has
  // signalled; the helper deletes that fence. Every start is followed by a
  // finish before the next, and `context` outlives that finish.
  void start(FramePlan plan, const RenderContext& context, int width, int height, GLsync after);
  // Waits for the drawing begun by start; true when the textures hold it
  // (false when the helper has no usable context).
  bool finish();
  // Whether the thread has made its context (and drawn its warm-up frame),
  // so that a start draws at once.
  bool isReady() const;
  // What its executor holds for choices of triangles (element buffers and
  // the buffers they are made in), as its last drawing left it.
  int64_t choiceBytes() const;
  // Names in the share group; valid after a finish that returned true.
  GLuint colorTexture() const;
  GLuint depthTexture() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quenlo::render
