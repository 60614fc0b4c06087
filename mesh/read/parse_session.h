// The companion of one read pass: the source, its limits, cancellation,
// progress and the warnings collected so far.
//
// One session per read pass, used on one thread. Readers add warnings with
// warn() (duplicates are dropped), set objectCount / unit when their format
// knows them, and count faces dropped for invalid vertex references in
// invalidFaces; the load driver turns the counts into warnings with
// addSkipWarnings() after the read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "mesh/length_unit.h"
#include "mesh/read/load_options.h"
#include "mesh/read/load_warning.h"
#include "mesh/read/mesh_source.h"

namespace quenlo::mesh {

class GuardSink;
class ProgressTracker;

class ParseSession final {
 public:
  // `options` are normalised here. `progress` is not owned and may be null.
  // `knownSize` is kept only when it is at least 1.
  ParseSession(MeshSource source, const LoadOptions& options, std::function<bool()> isCancelled,
               ProgressTracker* progress = nullptr, int64_t workOffset = 0,
               std::optional<int64_t> knownSize = std::nullopt);

  // Appends the warning unless an equal one (same case and payload) is
  // present; constant time per warning.
  void warn(const LoadWarning& warning);

  // invalidFacesSkipped(invalidFaces) when invalidFaces > 0, then
  // nonFiniteTrianglesSkipped(guard.nonFinite) when that is > 0, each unless
  // an equal warning is already present.
  void addSkipWarnings(const GuardSink& guard);

  // The caller's cancellation test; false when no callback was given.
  bool cancelled() const { return isCancelled && isCancelled(); }

  MeshSource source;
  LoadOptions options;
  std::function<bool()> isCancelled;
  ProgressTracker* progress = nullptr;
  int64_t workOffset = 0;
  std::optional<int64_t> knownSize;
  std::vector<LoadWarning> warnings;
  int64_t objectCount = 1;
  std::optional<LengthUnit> unit;
  int64_t invalidFaces = 0;

 private:
  // Keys of the warnings present (see warningKey).
  std::unordered_set<std::string> warningKeys_;
};

}  // namespace quenlo::mesh
