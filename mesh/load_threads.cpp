/*
 * Answers how many threads a load may use and how many triangles go in a batch, from two
 * process-wide settings in which zero means not set.
 */
#include "mesh/load_threads.h"

#include <sched.h>

#include <atomic>

namespace quenlo::mesh::LoadThreads {
namespace {

constexpr int64_t defaultBatchTriangles = 8192;

// Relaxed order is enough, as no other data is published through these values.
std::atomic<int> threadLimit{0};
std::atomic<int64_t> batchSize{0};

}  // namespace

int activeProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A failed query counts as one processor.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count >= 1 ? count : 1;
}

int limit() {
  const int set = threadLimit.load(std::memory_order_relaxed);
  return set >= 1 ? set : activeProcessors();
}

void setLimit(int threads) { threadLimit.store(threads >= 0 ? threads : 0, std::memory_order_relaxed); }

int64_t batchTriangles() {
  const int64_t set = batchSize.load(std::memory_order_relaxed);
  return set >= 1 ? set : defaultBatchTriangles;
}

void setBatchTriangles(int64_t triangles) {
  batchSize.store(triangles >= 0 ? triangles : 0, std::memory_order_relaxed);
}

}  // namespace quenlo::mesh::LoadThreads
