#include "mesh/load/triangle_pipeline.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "mesh/load_threads.h"
#include "mesh/precondition.h"

namespace quenlo::mesh {

TrianglePipeline::TrianglePipeline(std::vector<Consumer> consumers, int64_t pollInterval)
    : pollInterval_(pollInterval), batchCapacity_(LoadThreads::batchTriangles()) {
  QUENLO_PRECONDITION(!consumers.empty() && pollInterval >= 1);
  states_.reserve(consumers.size());
  for (const Consumer& c : consumers) states_.push_back(ConsumerState{c, 0, 0, nullptr, 0});
  slots_.resize(LoadThreads::queueBatches);
  // Only the first slot until threads start: a small read needs no more.
  slots_[0].positions.resize(static_cast<size_t>(9 * batchCapacity_));
  slots_[0].colors.resize(static_cast<size_t>(batchCapacity_));
  positions_ = slots_[0].positions.data();
  colors_ = slots_[0].colors.data();
}

TrianglePipeline::~TrianglePipeline() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  work_.notify_all();
  space_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void TrianglePipeline::start() {
  try {
    for (size_t i = 1; i < slots_.size(); ++i) {
      slots_[i].positions.resize(static_cast<size_t>(9 * batchCapacity_));
      slots_[i].colors.resize(static_cast<size_t>(batchCapacity_));
    }
    threads_.reserve(states_.size());
    for (ConsumerState& state : states_) threads_.emplace_back([this, &state] { run(state); });
    started_ = true;
  } catch (...) {
    // No memory or no thread for the consumers: they are fed on the reading
    // thread instead, one batch at a time.
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    stopping_ = false;
    onReadingThread_ = true;
  }
}

// Marks a consumer's new failure for the reader (under lock_).
void TrianglePipeline::noteFailure(const ConsumerState& state) {
  if (state.consumer.timing == Timing::immediate) immediateFailed_ = true;
  if (state.consumer.timing == Timing::polled && !polledFailure_) polledFailure_ = state.failure;
}

// Feeds the batch being filled to every consumer here, on the reading
// thread; raises an immediate failure at once, as publish() does.
void TrianglePipeline::feedHere() {
  Slot& slot = slots_[0];
  slot.count = fill_;
  fill_ = 0;
  for (ConsumerState& state : states_) {
    const bool failedBefore = state.failure != nullptr;
    feed(state, slot);
    std::lock_guard guard(lock_);
    if (!failedBefore && state.failure) noteFailure(state);
  }
  if (immediateFailed_) std::rethrow_exception(firstFailure(pushed_));
}

void TrianglePipeline::publish() {
  if (!started_ && !onReadingThread_) start();
  if (onReadingThread_) {
    feedHere();
    return;
  }
  const auto slotCount = static_cast<int64_t>(slots_.size());
  Slot* next = nullptr;
  {
    std::unique_lock guard(lock_);
    slots_[static_cast<size_t>(published_ % slotCount)].count = fill_;
    ++published_;
    work_.notify_all();
    // The next slot is free once every consumer is done with the batch it
    // held.
    space_.wait(guard, [&] {
      if (immediateFailed_) return true;
      for (const ConsumerState& s : states_) {
        if (s.taken + slotCount <= published_) return false;
      }
      return true;
    });
    if (!immediateFailed_) next = &slots_[static_cast<size_t>(published_ % slotCount)];
  }
  fill_ = 0;
  if (!next) {
    // An immediate failure came at a triangle already pushed: it is the
    // error of this read. Nothing more is pushed.
    drain();
    std::rethrow_exception(firstFailure(pushed_));
  }
  positions_ = next->positions.data();
  colors_ = next->colors.data();
}

void TrianglePipeline::feed(ConsumerState& state, const Slot& slot) {
  const float* v = slot.positions.data();
  for (int64_t i = 0; i < slot.count; ++i, v += 9) {
    ++state.fed;
    if (state.failure) continue;
    try {
      state.consumer.sink->triangle({v[0], v[1], v[2]}, {v[3], v[4], v[5]}, {v[6], v[7], v[8]},
                                    slot.colors[static_cast<size_t>(i)]);
    } catch (...) {
      state.failure = std::current_exception();
      state.failedAt = state.fed;
    }
  }
}

void TrianglePipeline::run(ConsumerState& state) {
  const auto slotCount = static_cast<int64_t>(slots_.size());
  for (;;) {
    const Slot* slot = nullptr;
    {
      std::unique_lock guard(lock_);
      work_.wait(guard, [&] { return stopping_ || state.taken < published_; });
      if (stopping_) return;
      slot = &slots_[static_cast<size_t>(state.taken % slotCount)];
    }
    const bool failedBefore = state.failure != nullptr;
    feed(state, *slot);
    {
      std::lock_guard guard(lock_);
      ++state.taken;
      if (!failedBefore && state.failure) noteFailure(state);
    }
    space_.notify_all();
  }
}

std::optional<MeshLoadError> TrianglePipeline::polledFailure() const {
  std::exception_ptr failure;
  {
    std::lock_guard guard(lock_);
    failure = polledFailure_;
  }
  if (!failure) return std::nullopt;
  try {
    std::rethrow_exception(failure);
  } catch (...) {
    return MeshLoadError::fromCurrentException();
  }
}

// Feeds everything pushed: the partial batch is published, and without
// threads every batch is fed here, on the reading thread.
void TrianglePipeline::drain() {
  if (!started_) {
    Slot& slot = slots_[0];
    slot.count = fill_;
    fill_ = 0;
    for (ConsumerState& state : states_) feed(state, slot);
    return;
  }
  {
    std::unique_lock guard(lock_);
    if (fill_ > 0) {
      slots_[static_cast<size_t>(published_ % static_cast<int64_t>(slots_.size()))].count = fill_;
      ++published_;
      fill_ = 0;
      work_.notify_all();
    }
    space_.wait(guard, [&] {
      for (const ConsumerState& s : states_) {
        if (s.taken < published_) return false;
      }
      return true;
    });
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

// The poll of the guard that first sees a failure at `position`: polls run
// when the accepted count reaches a multiple of the interval, before that
// triangle is passed on.
int64_t TrianglePipeline::pollAfter(int64_t position) const {
  return (position / pollInterval_ + 1) * pollInterval_;
}

std::exception_ptr TrianglePipeline::firstFailure(int64_t read) const {
  // Keys order the moments a one-thread read raises: an immediate failure
  // while passing triangle k on (2k), a polled one at the poll before
  // triangle m is passed on (2m - 1).
  std::exception_ptr first;
  int64_t firstKey = std::numeric_limits<int64_t>::max();
  for (const ConsumerState& s : states_) {
    if (!s.failure) continue;
    int64_t key = 0;
    if (s.consumer.timing == Timing::immediate) {
      if (s.failedAt > read) continue;
      key = 2 * s.failedAt;
    } else {
      const int64_t poll = pollAfter(s.failedAt);
      if (poll > read) continue;
      key = 2 * poll - 1;
    }
    if (key < firstKey) {
      firstKey = key;
      first = s.failure;
    }
  }
  return first;
}

void TrianglePipeline::finish() {
  drain();
  if (std::exception_ptr failure = firstFailure(pushed_)) std::rethrow_exception(failure);
}

void TrianglePipeline::finishAfter(std::exception_ptr error) {
  drain();
  if (std::exception_ptr failure = firstFailure(pushed_)) std::rethrow_exception(failure);
  std::rethrow_exception(error);
}

}  // namespace quenlo::mesh
