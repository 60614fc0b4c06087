// The GPU service: K worker threads (2 by default), each with its own
// OpenGL 4.3 core context of the one share group, current for the worker's
// whole life on an offscreen surface made beforehand on the GUI thread.
//
// Uploads, offscreen renders and thumbnails are jobs on these workers. The
// first job of worker 0 builds the shared RenderContext as soon as the
// service exists; a failure is logged and never retried. Then every worker
// warms its own context (render_warm_up.h) before its first real job. Synchronous callers wait on a future; nothing
// waits on the GUI thread. After every job a worker deletes the GL names
// queued by released meshes (gl_deletion_queue.h).
//
// The service is made on first use. Its offscreen surfaces must be made on
// the GUI thread: either the first use happens there (the application and
// the tests start it at launch), or the GUI thread's event loop runs while
// another thread makes the first use. It stops when the QGuiApplication is
// destroyed. Without a QGuiApplication there is no service and "No OpenGL
// 4.3 device" is logged.
#pragma once

#include <QOpenGLFunctions_4_3_Core>

#include <functional>
#include <future>
#include <memory>
#include <string>

namespace quenlo::render {

class RenderContext;
class GlFrameExecutor;

// One message of a debug context's GL debug output.
struct GlDebugMessage {
  GLenum source = 0;
  GLenum type = 0;
  GLuint id = 0;
  GLenum severity = 0;
  std::string text;
};

// A worker's view of its own context; only valid on the worker's thread.
class GlWorker {
 public:
  int index() const { return index_; }
  // A 4.3 core context is current and its functions are resolved.
  bool isReady() const { return ready_; }
  QOpenGLFunctions_4_3_Core& gl() { return *gl_; }
  // The shared context (absent after a failed setup); waits for worker 0.
  std::shared_ptr<const RenderContext> renderContext() const;
  // The frame executor of this context, made on first use.
  GlFrameExecutor& executor();

  // The worker running the calling thread, or null off the workers.
  static GlWorker* current();

 private:
  friend class GpuService;
  int index_ = 0;
  bool ready_ = false;
  QOpenGLFunctions_4_3_Core* gl_ = nullptr;
  std::unique_ptr<GlFrameExecutor> executor_;
  const class GpuService* service_ = nullptr;
};

class GpuService {
 public:
  static constexpr int defaultWorkerCount = 2;

  using Job = std::function<void(GlWorker&)>;
  using DebugHandler = std::function<void(const GlDebugMessage&)>;

  // The process-wide service; null without a QGuiApplication or after it
  // was destroyed.
  static GpuService* shared();

  // Whether the workers warm their contexts (on by default). A process
  // whose frames are all drawn on contexts of its own (an on-screen view),
  // and which uses the workers only for uploads, turns it off before the
  // service exists: the warm-up would only take processor time from it.
  static void setWarmsUp(bool warm);

  // Receives the debug output of every worker context made with
  // QSurfaceFormat::DebugContext (from the worker's thread, during the GL
  // call at fault). Without a handler, errors are logged as warnings.
  static void setDebugMessageHandler(DebugHandler handler);

  int workerCount() const;
  // To the worker with the fewest jobs waiting, preferring one that is not
  // warming up.
  void post(Job job);
  void postTo(int worker, Job job);
  // Runs `job` on that worker once no posted job is waiting there (work
  // that may wait, such as warming the context); dropped when the service
  // stops first.
  void postWhenIdle(int worker, Job job);
  // The shared context; waits for worker 0 to build it.
  std::shared_ptr<const RenderContext> renderContext() const;
  // Waits until every worker has warmed its context or given up (without a
  // context, or when a step was refused). Call it off the workers; a worker
  // only warms while no posted job waits, so keep none posted meanwhile.
  void waitForWarmUp() const;
  // Called by a worker when its warm-up ends.
  void warmUpEnded();

  ~GpuService();
  GpuService(const GpuService&) = delete;
  GpuService& operator=(const GpuService&) = delete;

 private:
  explicit GpuService(int workers);
  static void shutdown();
  struct Worker;
  void run(Worker& worker);

  struct State;
  std::unique_ptr<State> state_;
};

// Runs f(worker) on a worker, or inline when already on one, and returns
// its result; `fallback` when the service is absent or stopped.
template <class T, class F>
T runOnGpu(F&& f, T fallback) {
  if (GlWorker* worker = GlWorker::current()) return f(*worker);
  GpuService* service = GpuService::shared();
  if (!service) return fallback;
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> result = promise->get_future();
  service->post([promise, fallback, f = std::forward<F>(f)](GlWorker& worker) mutable {
    try {
      promise->set_value(f(worker));
    } catch (...) {
      promise->set_value(fallback);
    }
  });
  try {
    return result.get();
  } catch (const std::future_error&) {
    return fallback;
  }
}

}  // namespace quenlo::render
