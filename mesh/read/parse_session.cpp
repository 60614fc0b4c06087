#include "mesh/read/parse_session.h"

#include <algorithm>
#include <utility>

#include "mesh/read/guard_sink.h"

namespace quenlo::mesh {

ParseSession::ParseSession(MeshSource source, const LoadOptions& options,
                           std::function<bool()> isCancelled, ProgressTracker* progress,
                           int64_t workOffset, std::optional<int64_t> knownSize)
    : source(std::move(source)),
      options(options.normalized()),
      isCancelled(std::move(isCancelled)),
      progress(progress),
      workOffset(workOffset),
      knownSize(knownSize && *knownSize >= 1 ? knownSize : std::nullopt) {}

void ParseSession::warn(const LoadWarning& warning) {
  if (std::find(warnings.begin(), warnings.end(), warning) != warnings.end()) return;
  warnings.push_back(warning);
}

void ParseSession::addSkipWarnings(const GuardSink& guard) {
  if (invalidFaces > 0) warn(LoadWarning::invalidFacesSkipped(invalidFaces));
  if (guard.nonFinite > 0) warn(LoadWarning::nonFiniteTrianglesSkipped(guard.nonFinite));
}

}  // namespace quenlo::mesh
