// Triangles handed from a reading thread to consumers on threads of their
// own, each consumer taking every triangle in the order pushed.
//
// The reader pushes triangles one at a time; they are gathered in batches
// of LoadThreads::batchTriangles() and published to a ring of
// LoadThreads::queueBatches slots, so the reader runs at most that far ahead
// of its slowest consumer. Every consumer is a TriangleSink fed on its own
// thread, started at the first full batch: a read that never fills a batch
// starts no thread, and its triangles are fed on the caller's thread when
// the pipeline finishes. When no thread can be made, every batch is fed on
// the caller's thread as it fills.
//
// Failures come out as they would on one thread. A consumer's exception is
// kept with the position of the triangle that raised it. An `immediate`
// consumer's failure is what a one-thread read would have raised at that
// triangle; a `polled` one's (a consumer that cannot throw, asked by the
// guard every `pollInterval` accepted triangles) is what it would have
// raised at the first poll after it. finish() and finishAfter() decide from
// those positions which error a one-thread read would have met first. No
// thread outlives finish(), finishAfter() or the destructor.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "mesh/mesh_load_error.h"
#include "mesh/triangle_sink.h"
#include "mesh/vec3.h"

namespace quenlo::mesh {

class TrianglePipeline final {
 public:
  enum class Timing { immediate, polled };

  struct Consumer {
    TriangleSink* sink = nullptr;  // not owned; outlives the pipeline
    Timing timing = Timing::immediate;
  };

  // At least one consumer; pollInterval >= 1 (the guard's).
  TrianglePipeline(std::vector<Consumer> consumers, int64_t pollInterval);
  // Stops the consumers where they are and joins their threads.
  ~TrianglePipeline();
  TrianglePipeline(const TrianglePipeline&) = delete;
  TrianglePipeline& operator=(const TrianglePipeline&) = delete;

  // On the reading thread. Raises an immediate consumer's failure as soon as
  // it is known (it came at an earlier triangle than anything the reader
  // meets from now on).
  void push(Vec3 p, Vec3 q, Vec3 r, uint32_t argb) {
    if (fill_ == batchCapacity_) publish();
    float* out = positions_ + 9 * fill_;
    out[0] = p.x, out[1] = p.y, out[2] = p.z;
    out[3] = q.x, out[4] = q.y, out[5] = q.z;
    out[6] = r.x, out[7] = r.y, out[8] = r.z;
    colors_[fill_] = argb;
    ++fill_;
    ++pushed_;
  }

  int64_t pushed() const { return pushed_; }

  // For the guard's poll on the reading thread: a polled consumer's failure
  // once it is known.
  std::optional<MeshLoadError> polledFailure() const;

  // After the read succeeded: feeds the rest, waits for every consumer and
  // joins. Raises the failure a one-thread read would have raised by its
  // end: an immediate one, or a polled one that a poll at or before the
  // last triangle would have seen. A polled failure after the last poll is
  // left to its consumer to report.
  void finish();

  // After the read raised `error`: feeds what was pushed, waits, joins, and
  // raises the consumer failure that a one-thread read would have met
  // before `error`, else `error` itself.
  [[noreturn]] void finishAfter(std::exception_ptr error);

 private:
  struct Slot {
    std::vector<float> positions;
    std::vector<uint32_t> colors;
    int64_t count = 0;
  };
  struct ConsumerState {
    Consumer consumer;
    int64_t taken = 0;  // batches done
    int64_t fed = 0;    // triangles fed, the failing one included
    std::exception_ptr failure;
    int64_t failedAt = 0;  // 1-based position of the failing triangle
  };

  void publish();
  void start();
  void feedHere();
  void noteFailure(const ConsumerState& state);
  void run(ConsumerState& state);
  static void feed(ConsumerState& state, const Slot& slot);
  void drain();
  // The first consumer failure a one-thread read of `read` triangles would
  // have raised; none when there is none.
  std::exception_ptr firstFailure(int64_t read) const;
  int64_t pollAfter(int64_t position) const;

  const int64_t pollInterval_;
  const int64_t batchCapacity_;
  std::vector<ConsumerState> states_;
  std::vector<Slot> slots_;
  int64_t published_ = 0;  // batches published
  bool started_ = false;
  bool onReadingThread_ = false;  // no consumer thread could be started
  bool stopping_ = false;
  bool immediateFailed_ = false;
  std::exception_ptr polledFailure_;  // the first polled consumer's failure
  mutable std::mutex lock_;
  std::condition_variable work_;   // consumers wait for batches
  std::condition_variable space_;  // the reader waits for a free slot
  std::vector<std::thread> threads_;

  // The batch being filled (slot published_ % slots).
  float* positions_ = nullptr;
  uint32_t* colors_ = nullptr;
  int64_t fill_ = 0;
  int64_t pushed_ = 0;
};

// The reading side of a pipeline as a sink: every triangle is pushed.
class PipelineSink final : public TriangleSink {
 public:
  explicit PipelineSink(TrianglePipeline& pipeline) : pipeline_(pipeline) {}
  void triangle(Vec3 p, Vec3 q, Vec3 r, uint32_t argb) override { pipeline_.push(p, q, r, argb); }

 private:
  TrianglePipeline& pipeline_;
};

}  // namespace quenlo::mesh
