#include "app/base/work_runner.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/app/app_test_support.h"

namespace quenlo::app {
namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment(false));

// Runs the GUI thread's events until `done` holds (or a minute passed, so a
// broken runner fails instead of hanging).
template <class Done>
bool processEventsUntil(Done done) {
  QDeadlineTimer deadline(60'000);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// A gate that jobs wait at until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard guard(lock_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return open_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = false;
};

TEST(WorkRunner, DefaultWidthIsActiveProcessorsBetweenTwoAndFour) {
  const int active = WorkRunner::activeProcessorCount();
  EXPECT_GE(active, 1);
  EXPECT_EQ(WorkRunner::defaultWidth(), std::clamp(active, 2, 4));
  WorkRunner runner;
  EXPECT_EQ(runner.width(), WorkRunner::defaultWidth());
  EXPECT_EQ(WorkRunner(0).width(), 1);
}

TEST(WorkRunner, ResultsAndErrorsReachTheReceiverOnTheGuiThread) {
  WorkRunner runner(2);
  QObject receiver;
  std::optional<int> value;
  std::string error;
  bool voidDone = false;
  QThread* valueThread = nullptr;
  QThread* jobThread = nullptr;
  runner.run(
      WorkPriority::userInitiated, &receiver,
      [&](const CancelFlag& flag) {
        jobThread = QThread::currentThread();
        return flag.isCancelled() ? -1 : 42;
      },
      [&](WorkOutcome<int> outcome) {
        valueThread = QThread::currentThread();
        value = outcome.value;
      });
  runner.run(
      WorkPriority::utility, &receiver,
      [](const CancelFlag&) -> int { throw std::runtime_error("bad file"); },
      [&](WorkOutcome<int> outcome) {
        EXPECT_FALSE(outcome.value);
        try {
          std::rethrow_exception(outcome.error);
        } catch (const std::runtime_error& e) {
          error = e.what();
        }
      });
  runner.run(
      WorkPriority::utility, &receiver, [](const CancelFlag&) {},
      [&](WorkOutcome<void> outcome) { voidDone = !outcome.error; });
  ASSERT_TRUE(processEventsUntil([&] { return value && !error.empty() && voidDone; }));
  EXPECT_EQ(*value, 42);
  EXPECT_EQ(error, "bad file");
  EXPECT_EQ(valueThread, QCoreApplication::instance()->thread());
  EXPECT_NE(jobThread, QCoreApplication::instance()->thread());
}

TEST(WorkRunner, ResultForADestroyedReceiverIsDropped) {
  WorkRunner runner(2);
  Gate gate;
  auto receiver = std::make_unique<QObject>();
  // The result holds memory, so a delivery that leaks or touches freed
  // memory shows under the address sanitizer.
  auto delivered = std::make_shared<int>(0);
  std::atomic<bool> jobEnded = false;
  runner.run(
      WorkPriority::userInitiated, receiver.get(),
      [&](const CancelFlag&) {
        gate.wait();
        return std::make_unique<std::vector<int>>(1000, 7);
      },
      [delivered, target = receiver.get()](WorkOutcome<std::unique_ptr<std::vector<int>>> outcome) {
        ++*delivered;
        target->setObjectName(QString::number((*outcome.value)->size()));
      });
  // A second receiver that stays proves deliveries still flow.
  QObject survivor;
  bool survivorDone = false;
  receiver.reset();
  gate.open();
  runner.run(
      WorkPriority::utility, &survivor,
      [&](const CancelFlag&) {
        jobEnded = true;
        return 1;
      },
      [&](WorkOutcome<int>) { survivorDone = true; });
  ASSERT_TRUE(processEventsUntil([&] { return survivorDone && runner.busyCount() == 0; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(*delivered, 0);
  EXPECT_TRUE(jobEnded);
}

TEST(WorkRunner, NeverRunsMoreJobsAtOnceThanItsWidth) {
  WorkRunner runner(3);
  std::atomic<int> running = 0;
  std::atomic<int> most = 0;
  std::atomic<int> finished = 0;
  Gate gate;
  for (int i = 0; i < 24; ++i) {
    runner.post(i % 2 ? WorkPriority::utility : WorkPriority::userInitiated, [&](const CancelFlag&) {
      const int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      if (finished == 0) gate.wait();
      --running;
      ++finished;
    });
  }
  // The first three jobs hold every thread until the gate opens. A thread
  // counts as busy as soon as it takes a job, before the job's first line
  // runs, so wait for the jobs themselves.
  ASSERT_TRUE(processEventsUntil([&] { return runner.busyCount() == 3 && running == 3; }));
  gate.open();
  ASSERT_TRUE(processEventsUntil([&] { return finished == 24; }));
  EXPECT_EQ(most, 3);
}

TEST(WorkRunner, UserInitiatedJobsStartBeforeUtilityJobs) {
  WorkRunner runner(1);
  Gate gate;
  std::mutex lock;
  std::vector<std::string> order;
  const auto record = [&](std::string name) {
    return [&, name](const CancelFlag&) {
      std::lock_guard guard(lock);
      order.push_back(name);
    };
  };
  runner.post(WorkPriority::utility, [&](const CancelFlag&) { gate.wait(); });
  ASSERT_TRUE(processEventsUntil([&] { return runner.busyCount() == 1; }));
  runner.post(WorkPriority::utility, record("utility 1"));
  runner.post(WorkPriority::utility, record("utility 2"));
  runner.post(WorkPriority::userInitiated, record("user 1"));
  runner.post(WorkPriority::userInitiated, record("user 2"));
  gate.open();
  ASSERT_TRUE(processEventsUntil([&] {
    std::lock_guard guard(lock);
    return order.size() == 4;
  }));
  EXPECT_EQ(order, (std::vector<std::string>{"user 1", "user 2", "utility 1", "utility 2"}));
}

TEST(WorkRunner, ShutdownSetsEveryFlagAndDropsQueuedJobs) {
  WorkRunner runner(1);
  std::atomic<bool> started = false;
  std::atomic<bool> queuedRan = false;
  const auto running = runner.post(WorkPriority::userInitiated, [&](const CancelFlag& flag) {
    started = true;
    while (!flag.isCancelled()) QThread::msleep(1);
  });
  const auto given = std::make_shared<CancelFlag>();
  const auto queued =
      runner.post(WorkPriority::utility, [&](const CancelFlag&) { queuedRan = true; }, given);
  EXPECT_EQ(queued, given);
  ASSERT_TRUE(processEventsUntil([&] { return started.load(); }));
  EXPECT_TRUE(runner.shutdown());
  EXPECT_TRUE(running->isCancelled());
  EXPECT_TRUE(queued->isCancelled());
  const auto late = runner.post(WorkPriority::userInitiated, [&](const CancelFlag&) { queuedRan = true; });
  EXPECT_TRUE(late->isCancelled());
  // The runner's thread has ended: a dropped job can no longer run.
  EXPECT_FALSE(queuedRan);
  EXPECT_EQ(runner.busyCount(), 0);
}

// Counts the threads that ran a job and have ended.
std::atomic<int> endedThreads = 0;
struct CountsThreadEnd {
  ~CountsThreadEnd() { ++endedThreads; }
};

// Gives each of the runner's threads a job that waits at `gate` and counts
// its thread's end; true once they all wait.
bool occupyEveryThread(WorkRunner& runner, Gate& gate) {
  auto started = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < runner.width(); ++i) {
    runner.post(WorkPriority::userInitiated, [&gate, started](const CancelFlag&) {
      thread_local CountsThreadEnd counter;  // ends with the thread
      (void)counter;
      ++*started;
      gate.wait();
    });
  }
  return processEventsUntil([&] { return started->load() == runner.width(); });
}

// Once shutdown() returns, the runner's threads are gone, not on their way
// out, so a process may end at once without one of them still running.
TEST(WorkRunner, ShutdownEndsEveryThreadItDoesNotAbandon) {
  WorkRunner runner(3);
  Gate gate;
  ASSERT_TRUE(occupyEveryThread(runner, gate));
  gate.open();
  EXPECT_TRUE(runner.shutdown());
  EXPECT_EQ(endedThreads.load(), 3);
}

// A program whose event loop never ran gets no aboutToQuit: the shared
// runner stops with the application object, and its threads with it. (In a
// child process, which has no application object afterwards.)
TEST(WorkRunnerDeathTest, SharedRunnerStopsWithTheApplicationObject) {
  EXPECT_EXIT(
      {
        Gate gate;
        const bool occupied = occupyEveryThread(WorkRunner::shared(), gate);
        gate.open();
        delete QCoreApplication::instance();
        std::_Exit(occupied && endedThreads.load() == WorkRunner::shared().width() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(WorkRunner, ShutdownAbandonsAJobThatIgnoresItsFlag) {
  auto gate = std::make_shared<Gate>();
  auto runner = std::make_unique<WorkRunner>(2);
  QObject receiver;
  std::atomic<bool> started = false;
  bool delivered = false;
  runner->run(
      WorkPriority::userInitiated, &receiver,
      [gate, &started](const CancelFlag&) {
        started = true;
        gate->wait();  // never looks at its flag
        return 1;
      },
      [&](WorkOutcome<int>) { delivered = true; });
  ASSERT_TRUE(processEventsUntil([&] { return started.load(); }));
  // Returns although the job still runs: the job is abandoned.
  EXPECT_FALSE(runner->shutdown(std::chrono::milliseconds(200)));
  EXPECT_EQ(runner->busyCount(), 1);
  runner.reset();
  // The abandoned job ends later; its result reaches nobody. Once the job
  // has let go of the gate it has returned, and a delivery of its result
  // would be queued already.
  gate->open();
  ASSERT_TRUE(processEventsUntil([&] { return gate.use_count() == 1; }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(delivered);
}

// The shared runner shuts down when the application quits: a job that never
// looks at its flag holds the quit up for the wait limit only.
TEST(WorkRunner, SharedRunnerLetsTheApplicationQuitPastAStubbornJob) {
  auto gate = std::make_shared<Gate>();
  std::atomic<bool> started = false;
  const auto flag = WorkRunner::shared().post(WorkPriority::utility, [gate, &started](const CancelFlag&) {
    started = true;
    gate->wait();
  });
  ASSERT_TRUE(processEventsUntil([&] { return started.load(); }));
  QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_TRUE(flag->isCancelled());
  EXPECT_EQ(WorkRunner::shared().busyCount(), 1);
  const auto late = WorkRunner::shared().post(WorkPriority::userInitiated, [](const CancelFlag&) {});
  EXPECT_TRUE(late->isCancelled());
  gate->open();
  ASSERT_TRUE(processEventsUntil([&] { return WorkRunner::shared().busyCount() == 0; }));
}

}  // namespace
}  // namespace quenlo::app
