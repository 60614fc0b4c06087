/*
 * Runs drawings one at a time on a thread that owns a GL context, and hands the finished textures
 * back by name. A phase guarded by one mutex carries the job: start fills the fields and sets
 * queued, the loop in run takes them and draws unlocked, then publishes the names with done, and
 * finish waits for that and returns to idle. The thread makes, resizes and deletes the textures
 * itself, while the caller reads them through the share group. A start must be followed by a
 * finish before the next start, since start overwrites the fields without looking at the phase.
 */
#include "render/gl/gl_layer_helper.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <sched.h>


#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "render/gl/gl_debug.h"
#include "render/gl/gl_frame_executor.h"
#include "render/gl/render_context.h"
#include "render/gl/render_warm_up.h"

namespace quenlo::render {

struct GlLayerHelper::State {
  enum class Phase { idle, queued, drawing, done };

  // Set before the thread starts, as are warmWith and surface, so run reads them without the lock.
  QOpenGLContext* share = nullptr;
  std::shared_ptr<const RenderContext> warmWith;
  std::unique_ptr<QOffscreenSurface> surface;  // made and destroyed on the GUI thread
  std::mutex lock;
  // Serves both directions, a queued job and a finished one, each with its own predicate on phase.
  std::condition_variable wake;
  bool stopping = false;
  Phase phase = Phase::idle;
  bool drawn = false;  // what the last drawing left
  // The job, handed over under the lock.
  FramePlan plan;
  const RenderContext* context = nullptr;
  int width = 0;
  int height = 0;
  // Belongs to the thread once queued; run takes it and leaves null behind.
  GLsync after = nullptr;
  // Written by the thread before it reports a drawing done.
  GLuint color = 0;
  GLuint depth = 0;
  int64_t choiceBytes = 0;
  std::atomic<bool> ready{false};  // the context is made (usable or not)
  std::thread thread;

  void run();
};

namespace {

// Colour and depth textures of the given size on the framebuffer (made when
// 0), replacing earlier ones; false when the device refuses them.
bool makeTargets(QOpenGLFunctions_4_3_Core& gl, GLuint& framebuffer, GLuint& color, GLuint& depth,
                 int width, int height) {
  // Storage from glTexStorage2D is immutable, so a new size needs new textures; the framebuffer
  // name is kept and gets them attached.
  if (color != 0) gl.glDeleteTextures(1, &color);
  if (depth != 0) gl.glDeleteTextures(1, &depth);
  color = depth = 0;
  if (framebuffer == 0) gl.glGenFramebuffers(1, &framebuffer);
  auto texture = [&](GLenum format, const char* label) {
    GLuint name = 0;
    gl.glGenTextures(1, &name);
    gl.glBindTexture(GL_TEXTURE_2D, name);
    gl.glTexStorage2D(GL_TEXTURE_2D, 1, format, width, height);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    GlDebug::label(GL_TEXTURE, name, label);
    return name;
  };
  color = texture(GL_RGBA8, "layer colour");
  // The format of the view's own depth, so that depths compare alike.
  depth = texture(GL_DEPTH32F_STENCIL8, "layer depth");
  gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
  gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, depth, 0);
  // A refused allocation shows up as a GL error, an unusable pairing of formats as an incomplete
  // framebuffer. After false, run tries again on the next job even at the same size.
  return gl.glGetError() == GL_NO_ERROR &&
         gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

}  // namespace

int usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // On a 16-core machine with the process pinned to 4 cores this gives 4. The call can fail, for
  // instance when the kernel's mask is larger than cpu_set_t, and the fallback may return 0 for
  // unknown, which leads to no helper.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(std::thread::hardware_concurrency());
}

int layerHelpersFor(const RenderContext& context) {
  if (!context.softwareRasterizer()) return 0;
  return usableCores() >= 4 ? 1 : 0;
}

void GlLayerHelper::State::run() {
  QOpenGLContext own;
  own.setFormat(share ? share->format() : QSurfaceFormat::defaultFormat());
  own.setShareContext(share);
  QOpenGLFunctions_4_3_Core gl;
  // The order matters: each test relies on the ones before it. A context can be created without
  // the sharing asked for, and its texture names would then mean nothing to the view, hence the
  // share group test. Versions compare as pairs, so 4.6 passes and 3.3 fails.
  const bool usable = share && own.create() && own.shareGroup() == share->shareGroup() &&
                      own.makeCurrent(surface.get()) &&
                      own.format().version() >= qMakePair(4, 3) && gl.initializeOpenGLFunctions();
  std::unique_ptr<GlFrameExecutor> executor;
  if (usable) executor = std::make_unique<GlFrameExecutor>(gl);
  // Solid models on one sample, as the layers are drawn.
  constexpr int kSolidOneSample = 6;
  if (usable && warmWith) RenderWarmUp::onCurrentContext(gl, *warmWith, *executor, kSolidOneSample);
  warmWith.reset();
  // Set for an unusable context too, so a caller polling isReady is not left waiting; drawings
  // then report false.
  ready = true;
  GLuint framebuffer = 0, madeColor = 0, madeDepth = 0;
  int madeWidth = 0, madeHeight = 0;
  bool targetsOk = false;

  for (;;) {
    std::unique_lock guard(lock);
    wake.wait(guard, [&] { return stopping || phase == Phase::queued; });
    // A job queued before stopping is still drawn; the loop ends at the next wait, when the phase
    // is done.
    if (phase != Phase::queued) break;  // stopping
    phase = Phase::drawing;
    FramePlan job = std::move(plan);
    const RenderContext* jobContext = std::exchange(context, nullptr);
    GLsync wait = after;
    after = nullptr;
    const int w = width, h = height;
    guard.unlock();

    bool ok = false;
    if (usable) {
      // Flags of 0 flush nothing, so the caller must have flushed the fence in its own context.
      // Waits last one second (1'000'000'000 ns) and repeat on timeout; a failed wait also ends
      // the loop.
      if (wait) {
        // The view's copy of the previous layer must be done with these
        // textures.
        while (gl.glClientWaitSync(wait, 0, 1'000'000'000) == GL_TIMEOUT_EXPIRED) {
        }
        gl.glDeleteSync(wait);
      }
      if (!targetsOk || w != madeWidth || h != madeHeight) {
        targetsOk = makeTargets(gl, framebuffer, madeColor, madeDepth, w, h);
        madeWidth = w;
        madeHeight = h;
      }
      if (targetsOk && jobContext) {
        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl.glViewport(0, 0, w, h);
        executor->execute(job, *jobContext);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // No fence goes back to the caller, so the pixels must be complete before done is
        // reported.
        gl.glFinish();
        ok = true;
      }
    }
    // Whatever the plan owns is let go here, outside the lock and before finish can return.
    job = {};
    const int64_t choices = executor ? executor->choiceBytes() : 0;
    guard.lock();
    // Published together with the phase, so whoever sees done sees matching names. A change of
    // size replaces them, so they are to be read again after each finish.
    color = madeColor;
    depth = madeDepth;
    choiceBytes = choices;
    drawn = ok;
    phase = Phase::done;
    guard.unlock();
    wake.notify_all();
  }

  if (usable) {
    // The executor's GL objects need this context current when it is destroyed, so it goes before
    // doneCurrent.
    executor.reset();
    if (madeColor != 0) gl.glDeleteTextures(1, &madeColor);
    if (madeDepth != 0) gl.glDeleteTextures(1, &madeDepth);
    if (framebuffer != 0) gl.glDeleteFramebuffers(1, &framebuffer);
    if (after) gl.glDeleteSync(after);
    gl.glFinish();
    own.doneCurrent();
  }
}

GlLayerHelper::GlLayerHelper(std::shared_ptr<const RenderContext> warmWith)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.warmWith = std::move(warmWith);
  s.share = QOpenGLContext::globalShareContext();
  s.surface = std::make_unique<QOffscreenSurface>();
  s.surface->setFormat(s.share ? s.share->format() : QSurfaceFormat::defaultFormat());
  s.surface->create();
  // The thread keeps a reference to the State, which therefore has to outlive it; the destructor
  // joins before state_ is freed.
  s.thread = std::thread([&s] { s.run(); });
}

GlLayerHelper::~GlLayerHelper() {
  {
    std::lock_guard guard(state_->lock);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  state_->thread.join();
  // The thread's context was current on this surface, so it goes after the join.
  state_->surface.reset();
}

void GlLayerHelper::start(FramePlan plan, const RenderContext& context, int width, int height,
                          GLsync after) {
  {
    std::lock_guard guard(state_->lock);
    state_->plan = std::move(plan);
    state_->context = &context;
    state_->width = width;
    state_->height = height;
    state_->after = after;
    state_->phase = State::Phase::queued;
  }
  state_->wake.notify_all();
}

bool GlLayerHelper::finish() {
  std::unique_lock guard(state_->lock);
  // Without a start there is nothing to wait for, and waiting would block forever. A second finish
  // in a row gets false here as well.
  if (state_->phase == State::Phase::idle) return false;
  state_->wake.wait(guard, [&] { return state_->phase == State::Phase::done; });
  state_->phase = State::Phase::idle;
  return state_->drawn;
}

bool GlLayerHelper::isReady() const { return state_->ready; }

int64_t GlLayerHelper::choiceBytes() const {
  std::lock_guard guard(state_->lock);
  return state_->choiceBytes;
}

GLuint GlLayerHelper::colorTexture() const {
  std::lock_guard guard(state_->lock);
  return state_->color;
}

GLuint GlLayerHelper::depthTexture() const {
  std::lock_guard guard(state_->lock);
  return state_->depth;
}

}  // namespace quenlo::render
