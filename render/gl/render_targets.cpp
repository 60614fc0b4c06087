/*
 * Allocates a pass's framebuffer and the single-sample one it resolves into, and detects refused
 * allocations through GL's error flag. ensure() builds a complete new set before it drops the old
 * one, so a failure leaves the previous targets usable. The usual order is ensure(), bind
 * framebuffer(), draw, then resolveInto(). Both types delete their names in their destructors, so
 * the context that made them must be current then.
 */
#include "render/gl/render_targets.h"

#include "render/gl/gl_debug.h"
#include "render/gl/render_context.h"

namespace quenlo::render {
namespace {

// GL keeps an error until it is read, so a stale one would look like a failed allocation. The
// bound ends the loop even if errors keep coming.
void clearErrors(QOpenGLFunctions_4_3_Core& gl) {
  for (int i = 0; i < 32 && gl.glGetError() != GL_NO_ERROR; ++i) {
  }
}

}  // namespace

int RenderTargets::samplesFor(int width, int height, int sampleCount) {
  if (sampleCount < 2) return 1;
  // Widened to 64 bits before multiplying, to avoid int overflow. At 4 samples, 2560 x 1440 takes
  // 176,947,200 bytes and keeps them; 3840 x 2160 would take 398,131,200, over the 268,435,456
  // budget, and gets 1.
  const uint64_t bytes = static_cast<uint64_t>(width > 0 ? width : 0) *
                         static_cast<uint64_t>(height > 0 ? height : 0) *
                         static_cast<uint64_t>(sampleCount) * bytesPerSample;
  return bytes > multisampleBudgetBytes ? 1 : sampleCount;
}

RenderTargets::RenderTargets(const RenderContext& context, QOpenGLFunctions_4_3_Core& gl)
    : context_(context), gl_(gl) {}

RenderTargets::~RenderTargets() { release(); }

void RenderTargets::release() {
  if (framebuffer_ != 0) gl_.glDeleteFramebuffers(1, &framebuffer_);
  if (color_ != 0) gl_.glDeleteRenderbuffers(1, &color_);
  if (depthStencil_ != 0) gl_.glDeleteRenderbuffers(1, &depthStencil_);
  framebuffer_ = color_ = depthStencil_ = 0;
  width_ = height_ = samples_ = 0;
}

bool RenderTargets::ensure(int width, int height) {
  return ensure(width, height, context_.sampleCount());
}

bool RenderTargets::ensure(int width, int height, int sampleCount) {
  const int limit = context_.maxRenderbufferSize();
  if (width < 1 || height < 1 || width > limit || height > limit) return false;
  const int samples = samplesFor(width, height, sampleCount);
  // Compares the count after the budget fallback, so a large target reduced to one sample is still
  // reused.
  if (width == width_ && height == height_ && samples == samples_ && framebuffer_ != 0) return true;
  // Zero asks GL for ordinary single-sample storage.
  const GLsizei storageSamples = samples > 1 ? samples : 0;

  GLuint renderbuffers[2] = {0, 0};
  GLuint framebuffer = 0;
  gl_.glGenRenderbuffers(2, renderbuffers);
  clearErrors(gl_);
  gl_.glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[0]);
  gl_.glRenderbufferStorageMultisample(GL_RENDERBUFFER, storageSamples, GL_RGBA8, width, height);
  gl_.glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[1]);
  gl_.glRenderbufferStorageMultisample(GL_RENDERBUFFER, storageSamples, GL_DEPTH32F_STENCIL8,
                                       width, height);
  gl_.glBindRenderbuffer(GL_RENDERBUFFER, 0);
  bool ok = gl_.glGetError() == GL_NO_ERROR;
  if (ok) {
    gl_.glGenFramebuffers(1, &framebuffer);
    gl_.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl_.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                  renderbuffers[0]);
    gl_.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                  renderbuffers[1]);
    ok = gl_.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE &&
         gl_.glGetError() == GL_NO_ERROR;
    gl_.glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  if (!ok) {
    if (framebuffer != 0) gl_.glDeleteFramebuffers(1, &framebuffer);
    gl_.glDeleteRenderbuffers(2, renderbuffers);
    return false;
  }
  // Only now are the old targets freed, so both sets exist briefly during a resize.
  release();
  framebuffer_ = framebuffer;
  color_ = renderbuffers[0];
  depthStencil_ = renderbuffers[1];
  width_ = width;
  height_ = height;
  samples_ = samples;
  GlDebug::label(GL_FRAMEBUFFER, framebuffer_, "render targets");
  return true;
}

// Leaves the read and draw framebuffer bindings changed, so callers bind what they need next.
void RenderTargets::resolveInto(GLuint target) {
  gl_.glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
  gl_.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
  // The rectangles are equal because a multisample resolve cannot scale.
  gl_.glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT,
                        GL_NEAREST);
}

ResolveTarget::~ResolveTarget() {
  if (framebuffer != 0) gl.glDeleteFramebuffers(1, &framebuffer);
  if (color != 0) gl.glDeleteRenderbuffers(1, &color);
}

// On failure the names stay in the fields and the destructor frees them.
bool ResolveTarget::make(int width, int height) {
  gl.glGenRenderbuffers(1, &color);
  clearErrors(gl);
  gl.glBindRenderbuffer(GL_RENDERBUFFER, color);
  gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  gl.glBindRenderbuffer(GL_RENDERBUFFER, 0);
  if (gl.glGetError() != GL_NO_ERROR) return false;
  gl.glGenFramebuffers(1, &framebuffer);
  gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
  const bool ok = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return ok;
}

}  // namespace quenlo::render
