// How many threads a load may use, the calling thread included.
//
// By default the active processors of the process (sched_getaffinity). With
// one thread a load runs entirely on its caller, exactly as it always has;
// with more, the loader hands triangles from the reading thread to its
// consumers (statistics, closed check, simplifier) on threads of their own,
// with results bit-identical to the one-thread load (triangle_pipeline.h).
#pragma once

#include <cstdint>

namespace quenlo::mesh::LoadThreads {

// Processors this process may run on; at least 1.
int activeProcessors();

// Threads a load may use: the limit set, or the active processors.
int limit();

// Sets the limit for every later load of the process; 0 goes back to the
// active processors. Meant for tools and tests that compare thread counts.
void setLimit(int threads);

// Triangles handed over at a time (8192 unless set), and batches in flight
// between the reader and its slowest consumer (4). Tests set small batches
// so that small models cross many batch boundaries; 0 restores the default.
int64_t batchTriangles();
void setBatchTriangles(int64_t triangles);
inline constexpr int queueBatches = 4;

}  // namespace quenlo::mesh::LoadThreads
