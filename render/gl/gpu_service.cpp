#include "render/gl/gpu_service.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "render/gl/gl_debug.h"
#include "render/gl/gl_deletion_queue.h"
#include "render/gl/gl_frame_executor.h"
#include "render/gl/render_context.h"
#include "render/gl/render_log.h"
#include "render/gl/render_warm_up.h"

namespace quenlo::render {
namespace {

thread_local GlWorker* currentWorker = nullptr;

std::mutex& handlerLock() {
  static std::mutex m;
  return m;
}

GpuService::DebugHandler& handlerSlot() {
  static GpuService::DebugHandler handler;
  return handler;
}

std::once_flag serviceOnce;
std::atomic<bool> warmsUp{true};
std::atomic<GpuService*> serviceInstance{nullptr};

void QOPENGLF_APIENTRY debugCallback(GLenum source, GLenum type, GLuint id, GLenum severity,
                                     GLsizei length, const GLchar* message, const void*) {
  GlDebugMessage m{source, type, id, severity,
                   length >= 0 ? std::string(message, static_cast<std::size_t>(length))
                               : std::string(message)};
  GpuService::DebugHandler handler;
  {
    std::lock_guard guard(handlerLock());
    handler = handlerSlot();
  }
  if (handler) {
    handler(m);
    return;
  }
  if (type == GL_DEBUG_TYPE_ERROR) qCWarning(renderLog, "GL error: %s", m.text.c_str());
}

// The default format raised to 4.3 core where it asks for less.
QSurfaceFormat contextFormat() {
  QSurfaceFormat f = QSurfaceFormat::defaultFormat();
  f.setRenderableType(QSurfaceFormat::OpenGL);
  if (f.version() < qMakePair(4, 3)) f.setVersion(4, 3);
  f.setProfile(QSurfaceFormat::CoreProfile);
  return f;
}

// Draws every pipeline state once on the worker's context, one step per
// job, so that its first real frame costs what a warm one does and real
// jobs queued meanwhile wait for one step at most.
void warmUp(GpuService& service, GlWorker& worker, int step) {
  const std::shared_ptr<const RenderContext> context = worker.renderContext();
  const bool more = context && worker.isReady() &&
                    RenderWarmUp::onCurrentContext(worker.gl(), *context, worker.executor(), step) &&
                    step + 1 < RenderWarmUp::stepCount;
  if (!more) {
    service.warmUpEnded();
    return;
  }
  service.postWhenIdle(worker.index(),
                       [&service, step](GlWorker& w) { warmUp(service, w, step + 1); });
}

}  // namespace

struct GpuService::Worker {
  int index = 0;
  QOffscreenSurface* surface = nullptr;  // made and destroyed on the GUI thread
  std::mutex lock;
  std::condition_variable wake;
  std::deque<Job> jobs;
  std::deque<Job> idleJobs;  // run only while `jobs` is empty; dropped at stop
  std::atomic<int> load{0};  // queued plus running, idle jobs left out
  std::atomic<bool> runningIdle{false};  // an idle job is running now
  bool stopping = false;
  std::thread thread;
};

struct GpuService::State {
  QOpenGLContext* shareContext = nullptr;
  std::unique_ptr<QOpenGLContext> ownShareContext;  // when the application has no global one
  std::vector<std::unique_ptr<Worker>> workers;
  std::once_flag buildOnce;
  std::promise<std::shared_ptr<const RenderContext>> contextPromise;
  std::shared_future<std::shared_ptr<const RenderContext>> context;
  std::mutex warmLock;
  std::condition_variable warmed;
  int warmingWorkers = 0;  // workers whose warm-up has not ended
};

std::shared_ptr<const RenderContext> GlWorker::renderContext() const {
  return service_ ? service_->renderContext() : nullptr;
}

GlFrameExecutor& GlWorker::executor() {
  // Its renders are made once: their choices go with each frame.
  if (!executor_) executor_ = std::make_unique<GlFrameExecutor>(*gl_, false);
  return *executor_;
}

GlWorker* GlWorker::current() { return currentWorker; }

GpuService* GpuService::shared() {
  std::call_once(serviceOnce, [] {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) {
      logNoDevice();
      return;
    }
    auto make = [] {
      serviceInstance = new GpuService(defaultWorkerCount);
      qAddPostRoutine(&GpuService::shutdown);
    };
    if (QThread::currentThread() == app->thread()) {
      make();
    } else {
      QMetaObject::invokeMethod(app, make, Qt::BlockingQueuedConnection);
    }
  });
  return serviceInstance.load();
}

void GpuService::setWarmsUp(bool warm) { warmsUp = warm; }

void GpuService::setDebugMessageHandler(DebugHandler handler) {
  std::lock_guard guard(handlerLock());
  handlerSlot() = std::move(handler);
}

GpuService::GpuService(int workers) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.context = s.contextPromise.get_future().share();
  s.shareContext = QOpenGLContext::globalShareContext();
  if (!s.shareContext) {
    s.ownShareContext = std::make_unique<QOpenGLContext>();
    s.ownShareContext->setFormat(contextFormat());
    s.ownShareContext->create();
    s.shareContext = s.ownShareContext.get();
  }
  for (int i = 0; i < workers; ++i) {
    auto w = std::make_unique<Worker>();
    w->index = i;
    w->surface = new QOffscreenSurface;
    w->surface->setFormat(contextFormat());
    w->surface->create();
    s.workers.push_back(std::move(w));
  }

  const bool warm = warmsUp.load();
  s.warmingWorkers = warm ? workers : 0;
  // The very first job of worker 0 builds the shared context, so no job of
  // worker 0 ever waits for it. It starts as soon as the service exists, so
  // callers load their model meanwhile.
  postTo(0, [this, warm](GlWorker& worker) {
    std::call_once(state_->buildOnce, [&] {
      std::shared_ptr<const RenderContext> context;
      if (!worker.isReady()) {
        logNoDevice();
      } else {
        try {
          context = RenderContext::create(worker.gl(), RenderContext::sourceProvider());
        } catch (const std::exception& e) {
          logSetupFailed(e.what());
        }
      }
      state_->contextPromise.set_value(std::move(context));
    });
    if (warm) warmUp(*this, worker, 0);
  });
  // Every other worker's first job warms its own context once the shared
  // one exists (drivers keep compiled pipeline states per context).
  for (int i = 1; warm && i < workers; ++i) {
    postWhenIdle(i, [this](GlWorker& worker) { warmUp(*this, worker, 0); });
  }

  for (auto& w : s.workers) {
    Worker* worker = w.get();
    worker->thread = std::thread([this, worker] { run(*worker); });
  }
  GlDeletionQueue::instance().setWake([this] { post([](GlWorker&) {}); });
}

GpuService::~GpuService() {
  GlDeletionQueue::instance().setWake({});
  for (auto& w : state_->workers) {
    {
      std::lock_guard guard(w->lock);
      w->stopping = true;
    }
    w->wake.notify_all();
  }
  for (auto& w : state_->workers) {
    if (w->thread.joinable()) w->thread.join();
    delete w->surface;
    w->surface = nullptr;
  }
  state_->ownShareContext.reset();
}

void GpuService::shutdown() {
  GpuService* service = serviceInstance.exchange(nullptr);
  delete service;
}

int GpuService::workerCount() const { return static_cast<int>(state_->workers.size()); }

void GpuService::post(Job job) {
  // The fewest jobs waiting; among equals one not busy with idle work.
  Worker* best = nullptr;
  const auto rank = [](const Worker& w) { return 2 * w.load.load() + (w.runningIdle.load() ? 1 : 0); };
  for (auto& w : state_->workers) {
    if (!best || rank(*w) < rank(*best)) best = w.get();
  }
  postTo(best->index, std::move(job));
}

void GpuService::postTo(int index, Job job) {
  Worker& w = *state_->workers.at(static_cast<std::size_t>(index));
  {
    std::lock_guard guard(w.lock);
    if (w.stopping) return;
    w.jobs.push_back(std::move(job));
    ++w.load;
  }
  w.wake.notify_one();
}

void GpuService::warmUpEnded() {
  {
    std::lock_guard guard(state_->warmLock);
    --state_->warmingWorkers;
  }
  state_->warmed.notify_all();
}

void GpuService::waitForWarmUp() const {
  std::unique_lock guard(state_->warmLock);
  state_->warmed.wait(guard, [this] { return state_->warmingWorkers <= 0; });
}

void GpuService::postWhenIdle(int index, Job job) {
  Worker& w = *state_->workers.at(static_cast<std::size_t>(index));
  {
    std::lock_guard guard(w.lock);
    if (w.stopping) return;
    w.idleJobs.push_back(std::move(job));
  }
  w.wake.notify_one();
}

std::shared_ptr<const RenderContext> GpuService::renderContext() const { return state_->context.get(); }

void GpuService::run(Worker& w) {
  GlWorker worker;
  worker.index_ = w.index;
  worker.service_ = this;
  currentWorker = &worker;

  QOpenGLContext context;
  context.setFormat(contextFormat());
  context.setShareContext(state_->shareContext);
  QOpenGLFunctions_4_3_Core functions;
  if (context.create() && context.makeCurrent(w.surface)) {
    const QSurfaceFormat f = context.format();
    if (f.version() >= qMakePair(4, 3) && functions.initializeOpenGLFunctions()) {
      worker.gl_ = &functions;
      worker.ready_ = true;
      if (f.testOption(QSurfaceFormat::DebugContext)) {
        GlDebug::enableOutput(functions, &debugCallback);
      }
    }
  }

  for (;;) {
    Job job;
    bool idle = false;
    {
      std::unique_lock guard(w.lock);
      w.wake.wait(guard, [&] { return w.stopping || !w.jobs.empty() || !w.idleJobs.empty(); });
      if (!w.jobs.empty()) {
        job = std::move(w.jobs.front());
        w.jobs.pop_front();
      } else if (!w.stopping) {
        job = std::move(w.idleJobs.front());
        w.idleJobs.pop_front();
        idle = true;
        w.runningIdle = true;
      } else {
        break;  // stopping, and every job done
      }
    }
    try {
      job(worker);
    } catch (...) {
      // A job reports through its own promise; nothing escapes the worker.
    }
    job = nullptr;
    if (worker.ready_) GlDeletionQueue::instance().drain(functions);
    if (idle) w.runningIdle = false;
    if (!idle) --w.load;
  }

  if (worker.ready_) {
    worker.executor_.reset();
    GlDeletionQueue::instance().drain(functions);
    functions.glFinish();
  }
  worker.gl_ = nullptr;
  worker.ready_ = false;
  context.doneCurrent();
  currentWorker = nullptr;
}

}  // namespace quenlo::render
