/*
 * Reports a failed check on stderr and flushes it before abort(), which need not flush open
 * streams.
 */
#include "mesh/precondition.h"

#include <cstdio>
#include <cstdlib>

namespace quenlo::mesh {

void preconditionFailure(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: precondition failed: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace quenlo::mesh
