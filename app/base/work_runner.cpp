#include "app/base/work_runner.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace quenlo::app {

namespace {

struct QueuedJob {
  std::shared_ptr<CancelFlag> flag;
  std::function<void(const CancelFlag&)> work;
};

}  // namespace

struct WorkRunner::State {
  std::mutex lock;
  std::condition_variable wake;     // a job was queued, or stopping
  std::condition_variable settled;  // a job ended
  std::deque<QueuedJob> userInitiated;
  std::deque<QueuedJob> utility;
  // The flag of the job each thread runs, null while it waits.
  std::vector<std::shared_ptr<CancelFlag>> running;
  int busy = 0;
  bool stopping = false;
  // Receives the queued deliveries on the GUI thread; null after shutdown.
  std::unique_ptr<QObject> target;

  bool takeJob(QueuedJob& job) {
    std::deque<QueuedJob>& queue = userInitiated.empty() ? utility : userInitiated;
    if (queue.empty()) return false;
    job = std::move(queue.front());
    queue.pop_front();
    return true;
  }
};

WorkRunner::WorkRunner(int width) : state_(std::make_shared<State>()) {
  width = std::max(width, 1);
  state_->target = std::make_unique<QObject>();
  state_->running.resize(static_cast<size_t>(width));
  threads_.reserve(static_cast<size_t>(width));
  for (size_t slot = 0; slot < static_cast<size_t>(width); ++slot) {
    threads_.emplace_back([state = state_, slot] { workerLoop(state, slot); });
  }
}

WorkRunner::~WorkRunner() { shutdown(); }

namespace {

WorkRunner* sharedRunner = nullptr;

// A process whose event loop never ran (a test program, a launch that
// handed its files over) gets no aboutToQuit: its runner stops with the
// application object instead, so that no thread of it outlives the
// application.
void shutDownSharedRunner() {
  if (sharedRunner) sharedRunner->shutdown();
}

}  // namespace

WorkRunner& WorkRunner::shared() {
  static WorkRunner* const runner = [] {
    auto* made = new WorkRunner(defaultWidth());
    if (QCoreApplication* app = QCoreApplication::instance()) {
      QObject::connect(app, &QCoreApplication::aboutToQuit, made->state_->target.get(),
                       [made] { made->shutdown(); });
      sharedRunner = made;
      qAddPostRoutine(&shutDownSharedRunner);
    }
    return made;
  }();
  return *runner;
}

int WorkRunner::activeProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int WorkRunner::defaultWidth() { return std::clamp(activeProcessorCount(), 2, 4); }

int WorkRunner::width() const { return static_cast<int>(state_->running.size()); }

int WorkRunner::busyCount() const {
  std::lock_guard guard(state_->lock);
  return state_->busy;
}

std::shared_ptr<CancelFlag> WorkRunner::post(WorkPriority priority,
                                             std::function<void(const CancelFlag&)> job,
                                             std::shared_ptr<CancelFlag> flag) {
  if (!flag) flag = std::make_shared<CancelFlag>();
  {
    std::lock_guard guard(state_->lock);
    if (state_->stopping) {
      flag->cancel();
      return flag;
    }
    auto& queue = priority == WorkPriority::userInitiated ? state_->userInitiated : state_->utility;
    queue.push_back({flag, std::move(job)});
  }
  state_->wake.notify_one();
  return flag;
}

void WorkRunner::deliverQueued(State& state, std::function<void()> call) {
  std::lock_guard guard(state.lock);
  if (!state.target) return;
  QMetaObject::invokeMethod(state.target.get(), std::move(call), Qt::QueuedConnection);
}

bool WorkRunner::shutdown(std::chrono::milliseconds limit) {
  State& state = *state_;
  std::vector<bool> abandoned(threads_.size(), false);
  bool settled = false;
  {
    std::unique_lock guard(state.lock);
    if (state.stopping) return state.busy == 0;
    state.stopping = true;
    for (const auto& flag : state.running) {
      if (flag) flag->cancel();
    }
    for (auto* queue : {&state.userInitiated, &state.utility}) {
      for (QueuedJob& job : *queue) job.flag->cancel();
      queue->clear();
    }
    state.wake.notify_all();
    settled = state.settled.wait_for(guard, limit, [&] { return state.busy == 0; });
    // From here on nothing reaches the GUI thread; a job that still runs is
    // abandoned with its thread, which ends on its own when the job returns.
    state.target.reset();
    for (size_t slot = 0; slot < abandoned.size(); ++slot) abandoned[slot] = state.running[slot] != nullptr;
  }
  // Every other thread takes no further job: it ends at once, and is waited
  // for, so that none is still on its way out when the process ends.
  for (size_t slot = 0; slot < threads_.size(); ++slot) {
    if (abandoned[slot]) {
      threads_[slot].detach();
    } else {
      threads_[slot].join();
    }
  }
  return settled;
}

void WorkRunner::workerLoop(const std::shared_ptr<State>& state, size_t slot) {
  for (;;) {
    QueuedJob job;
    {
      std::unique_lock guard(state->lock);
      state->wake.wait(guard, [&] {
        return state->stopping || !state->userInitiated.empty() || !state->utility.empty();
      });
      if (state->stopping || !state->takeJob(job)) return;
      state->running[slot] = job.flag;
      ++state->busy;
    }
    job.work(*job.flag);
    // The job's captures go before the job counts as ended.
    job = {};
    {
      std::lock_guard guard(state->lock);
      state->running[slot] = nullptr;
      --state->busy;
    }
    state->settled.notify_all();
  }
}

}  // namespace quenlo::app
