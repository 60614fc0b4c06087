/*
 * Builds warning records, one factory for each kind. A factory starts from a default record and
 * sets the kind and that kind's own fields. The rest must stay at their defaults, because equality
 * compares every member and a stray value would make two equal warnings differ.
 */
#include "mesh/read/load_warning.h"

#include <utility>

namespace quenlo::mesh {

LoadWarning LoadWarning::truncated(std::optional<int64_t> expected, int64_t loaded) {
  LoadWarning w;
  w.kind = Kind::truncated;
  // An absent expectation stays distinct from an expected count of 0, also when records are
  // compared.
  w.expected = expected;
  w.loaded = loaded;
  return w;
}

LoadWarning LoadWarning::triangleCountMismatch(int64_t declared, int64_t actual) {
  LoadWarning w;
  w.kind = Kind::triangleCountMismatch;
  w.declared = declared;
  w.actual = actual;
  return w;
}

LoadWarning LoadWarning::nonFiniteTrianglesSkipped(int64_t count) {
  LoadWarning w;
  w.kind = Kind::nonFiniteTrianglesSkipped;
  w.count = count;
  return w;
}

LoadWarning LoadWarning::invalidFacesSkipped(int64_t count) {
  LoadWarning w;
  w.kind = Kind::invalidFacesSkipped;
  // Shares the count field with nonFiniteTrianglesSkipped, so only the kind tells the two records
  // apart.
  w.count = count;
  return w;
}

LoadWarning LoadWarning::materialLibraryMissing(std::string fileName) {
  LoadWarning w;
  w.kind = Kind::materialLibraryMissing;
  w.fileName = std::move(fileName);
  return w;
}

LoadWarning LoadWarning::openedFromArchive(std::string entryName, int64_t modelCount) {
  LoadWarning w;
  w.kind = Kind::openedFromArchive;
  w.entryName = std::move(entryName);
  w.modelCount = modelCount;
  return w;
}

LoadWarning LoadWarning::undeclaredValuesIgnored(int64_t lines, int64_t values) {
  LoadWarning w;
  w.kind = Kind::undeclaredValuesIgnored;
  w.lines = lines;
  w.values = values;
  return w;
}

}  // namespace quenlo::mesh
