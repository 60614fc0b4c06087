// The colour and depth-stencil targets of a pass: a framebuffer object with
// an RGBA8 and a DEPTH32F_STENCIL8 renderbuffer of the context's sample
// count, resolved into a single-sample framebuffer by a blit.
//
// Multisampling falls back to one sample when the two multisample
// renderbuffers would take more than multisampleBudgetBytes; sizes above the
// device's renderbuffer limit and any refused allocation make ensure fail.
// Framebuffer objects are per context: a RenderTargets is made, used and
// destroyed with one context current.
#pragma once

#include <QOpenGLFunctions_4_3_Core>

#include <cstdint>

namespace quenlo::render {

class RenderContext;

class RenderTargets {
 public:
  static constexpr uint64_t multisampleBudgetBytes = uint64_t{256} << 20;
  // Bytes per sample: 4 of colour, 8 of depth and stencil.
  static constexpr uint64_t bytesPerSample = 12;

  // The samples a width x height target gets: sampleCount, or 1 when
  // sampleCount >= 2 samples would exceed the budget.
  static int samplesFor(int width, int height, int sampleCount);

  RenderTargets(const RenderContext& context, QOpenGLFunctions_4_3_Core& gl);
  ~RenderTargets();
  RenderTargets(const RenderTargets&) = delete;
  RenderTargets& operator=(const RenderTargets&) = delete;

  // Makes targets of that size exist (kept when the size and the sample
  // count are unchanged).
  // False, keeping the old targets, when the size is not 1...the device's
  // renderbuffer limit or the device refuses an allocation.
  bool ensure(int width, int height);
  // The same with `sampleCount` in place of the context's sample count.
  bool ensure(int width, int height, int sampleCount);

  // Frees the renderbuffers and the framebuffer (on the context that made
  // them); the next ensure makes them again.
  void release();

  int width() const { return width_; }
  int height() const { return height_; }
  int samples() const { return samples_; }
  // The bytes the renderbuffers hold: bytesPerSample per sample; 0 when
  // released.
  uint64_t bytes() const {
    return static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_) *
           static_cast<uint64_t>(samples_) * bytesPerSample;
  }
  // The framebuffer to draw into; 0 before the first successful ensure.
  GLuint framebuffer() const { return framebuffer_; }

  // Copies (resolving samples) the colour of the whole target into the
  // draw framebuffer `target`, which must be width x height.
  void resolveInto(GLuint target);

 private:
  const RenderContext& context_;
  QOpenGLFunctions_4_3_Core& gl_;
  int width_ = 0;
  int height_ = 0;
  int samples_ = 0;
  GLuint framebuffer_ = 0;
  GLuint color_ = 0;
  GLuint depthStencil_ = 0;
};

// A single-sample RGBA8 framebuffer that multisample targets resolve into;
// frees its names with it (on the context that made them).
struct ResolveTarget {
  QOpenGLFunctions_4_3_Core& gl;
  GLuint framebuffer = 0;
  GLuint color = 0;

  ~ResolveTarget();
  // False when the device refuses the storage or the framebuffer.
  bool make(int width, int height);
};

}  // namespace quenlo::render
