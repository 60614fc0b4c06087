/*
 * Gathers the warnings of a read pass without repeats. warn() keeps a set of string keys beside
 * the list, so the list stays in order of first arrival and no search through it is needed.
 * addSkipWarnings() goes through warn() as well, so a second call with unchanged counts adds
 * nothing.
 */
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

namespace {

// Equal for equal warnings and only for them: the case and every payload
// field, the texts with their lengths.
std::string warningKey(const LoadWarning& w) {
  std::string key;
  auto number = [&key](int64_t value) { key.append(std::to_string(value)).push_back(','); };
  auto text = [&](const std::string& value) {
    // The length comes first so that neighbouring texts can't run together: "ab" and "c" give
    // "2,ab1,c", while "a" and "bc" give "1,a2,bc".
    number(static_cast<int64_t>(value.size()));
    key.append(value);
  };
  number(static_cast<int64_t>(w.kind));
  // Presence has its own number, since an absent expected and an expected of 0 both write 0 on the
  // next line.
  number(w.expected ? 1 : 0);
  number(w.expected.value_or(0));
  number(w.loaded);
  number(w.declared);
  number(w.actual);
  number(w.count);
  number(w.modelCount);
  text(w.fileName);
  text(w.entryName);
  return key;
}

}  // namespace

void ParseSession::warn(const LoadWarning& warning) {
  if (!warningKeys_.insert(warningKey(warning)).second) return;
  warnings.push_back(warning);
}

void ParseSession::addSkipWarnings(const GuardSink& guard) {
  if (invalidFaces > 0) warn(LoadWarning::invalidFacesSkipped(invalidFaces));
  if (guard.nonFinite > 0) warn(LoadWarning::nonFiniteTrianglesSkipped(guard.nonFinite));
}

}  // namespace quenlo::mesh
