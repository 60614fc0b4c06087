// Recoverable defects collected per load, without duplicates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quenlo::mesh {

struct LoadWarning {
  enum class Kind {
    truncated,                  // expected (optional), loaded
    triangleCountMismatch,      // declared, actual
    nonFiniteTrianglesSkipped,  // count
    invalidFacesSkipped,        // count
    materialLibraryMissing,     // fileName
    openedFromArchive,          // entryName, modelCount
    undeclaredValuesIgnored,    // lines, values
  };

  static LoadWarning truncated(std::optional<int64_t> expected, int64_t loaded);
  static LoadWarning triangleCountMismatch(int64_t declared, int64_t actual);
  static LoadWarning nonFiniteTrianglesSkipped(int64_t count);
  static LoadWarning invalidFacesSkipped(int64_t count);
  static LoadWarning materialLibraryMissing(std::string fileName);
  static LoadWarning openedFromArchive(std::string entryName, int64_t modelCount);
  // Records of a one-record-per-line text body that carry values past the
  // properties of their element: `lines` such records, `values` values in all.
  static LoadWarning undeclaredValuesIgnored(int64_t lines, int64_t values);

  Kind kind = Kind::truncated;
  std::optional<int64_t> expected;  // truncated
  int64_t loaded = 0;               // truncated
  int64_t declared = 0;             // triangleCountMismatch
  int64_t actual = 0;               // triangleCountMismatch
  int64_t count = 0;                // nonFiniteTrianglesSkipped, invalidFacesSkipped
  std::string fileName;             // materialLibraryMissing
  std::string entryName;            // openedFromArchive
  int64_t modelCount = 0;           // openedFromArchive
  int64_t lines = 0;                // undeclaredValuesIgnored
  int64_t values = 0;               // undeclaredValuesIgnored

  // Equal cases with equal payloads (unused fields are always defaults).
  friend bool operator==(const LoadWarning&, const LoadWarning&) = default;
};

}  // namespace quenlo::mesh
