// The pool that runs the application's background work: loads, picker
// builds, sections, conversions, thumbnails, image encoding.
//
// A runner has a fixed number of threads, min(active processors, 4) and at
// least 2 for the shared one. Jobs of user-initiated priority start before
// utility jobs; each job has a CancelFlag that it is handed and that
// shutdown() sets. run() brings a job's result back to a QObject on the GUI
// thread through a queued call guarded by a QPointer: once the receiver is
// destroyed, its results are dropped and its deliver function never runs.
//
// At quit (aboutToQuit for the shared runner, or the application object's
// end when the event loop never ran; else the destructor) every flag is
// set, jobs not yet started are dropped, and the runner waits at most 3 s
// for the running ones; a job still running then is abandoned (its thread
// is detached and its result dropped), never waited for without end. Every
// other thread has ended when shutdown() returns.
//
// The runner itself is made and shut down on the GUI thread; post() and
// run() may be called from any thread.
#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/base/cancel_flag.h"

namespace quenlo::app {

enum class WorkPriority { userInitiated, utility };

// What a job gave: its value, or the exception it threw.
template <class T>
struct WorkOutcome {
  std::optional<T> value;
  std::exception_ptr error;
};

template <>
struct WorkOutcome<void> {
  std::exception_ptr error;
};

class WorkRunner {
 public:
  static constexpr std::chrono::milliseconds kQuitWait{3000};

  // A runner of `width` threads (at least 1); its deliveries go to the
  // thread it is made on.
  explicit WorkRunner(int width = defaultWidth());
  ~WorkRunner();
  WorkRunner(const WorkRunner&) = delete;
  WorkRunner& operator=(const WorkRunner&) = delete;

  // The application's runner, made on first use (on the GUI thread); it
  // shuts down when the application is about to quit, or at the latest
  // when the application object is destroyed.
  static WorkRunner& shared();

  // min(active processors, 4), at least 2.
  static int defaultWidth();
  // The processors this process may run on (its affinity mask).
  static int activeProcessorCount();

  int width() const;

  // Queues job(flag). `flag` is the job's cancel flag; a new one when none
  // is given. Returns the flag; after shutdown the job never runs and the
  // flag comes back set.
  std::shared_ptr<CancelFlag> post(WorkPriority priority, std::function<void(const CancelFlag&)> job,
                                   std::shared_ptr<CancelFlag> flag = nullptr);

  // Queues job(flag) -> T (T may be void; an exception is caught into the
  // outcome) and then calls deliver(WorkOutcome<T>) on the GUI thread while
  // `receiver` still exists.
  template <class Job, class Deliver>
  std::shared_ptr<CancelFlag> run(WorkPriority priority, QObject* receiver, Job job, Deliver deliver,
                                  std::shared_ptr<CancelFlag> flag = nullptr);

  // Sets every flag, drops the queued jobs and waits up to `limit` for the
  // running ones, then for the threads that are free to end. True when none
  // was left running. Later calls return at once.
  bool shutdown(std::chrono::milliseconds limit = kQuitWait);

  // Jobs running now (for tests and benchmarks).
  int busyCount() const;

 private:
  struct State;

  static void workerLoop(const std::shared_ptr<State>& state, size_t slot);
  // Calls `call` on the GUI thread unless the runner has shut down.
  static void deliverQueued(State& state, std::function<void()> call);

  std::shared_ptr<State> state_;
  std::vector<std::thread> threads_;  // one per slot; joined or detached by shutdown()
};

template <class Job, class Deliver>
std::shared_ptr<CancelFlag> WorkRunner::run(WorkPriority priority, QObject* receiver, Job job,
                                            Deliver deliver, std::shared_ptr<CancelFlag> flag) {
  using T = std::invoke_result_t<Job&, const CancelFlag&>;
  std::weak_ptr<State> weakState = state_;
  QPointer<QObject> guard(receiver);
  return post(
      priority,
      [weakState, guard, job = std::move(job),
       deliver = std::move(deliver)](const CancelFlag& cancelFlag) mutable {
        auto outcome = std::make_shared<WorkOutcome<T>>();
        try {
          if constexpr (std::is_void_v<T>) {
            job(cancelFlag);
          } else {
            outcome->value.emplace(job(cancelFlag));
          }
        } catch (...) {
          outcome->error = std::current_exception();
        }
        const std::shared_ptr<State> state = weakState.lock();
        if (!state) return;
        deliverQueued(*state, [guard, outcome, deliver = std::move(deliver)]() mutable {
          if (guard.isNull()) return;
          deliver(std::move(*outcome));
        });
      },
      std::move(flag));
}

}  // namespace quenlo::app
