// Always-on precondition checks: a violation is a programming error and
// stops the process, in every build type.
#pragma once

namespace quenlo::mesh {

[[noreturn]] void preconditionFailure(const char* condition, const char* file, int line);

}  // namespace quenlo::mesh

#define QUENLO_PRECONDITION(condition) \
  ((condition) ? static_cast<void>(0)  \
               : ::quenlo::mesh::preconditionFailure(#condition, __FILE__, __LINE__))
