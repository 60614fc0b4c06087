// The load limits a caller passes to detection, loading and reading.
#pragma once

#include <cstdint>

namespace quenlo::mesh {

// Most vertices a reader holds for a source of at most `maxSourceTriangles`
// triangles: three per triangle (saturated).
int64_t maxHeldVertices(int64_t maxSourceTriangles);

struct LoadOptions {
  // Most triangles kept in the displayed mesh; a larger model is reduced.
  int64_t maxDisplayTriangles = 2'000'000;  // 1000...200,000,000
  // Most triangles for which the closed and oriented check runs; 0 = off.
  int64_t closedCheckMaxTriangles = 2'000'000;  // >= 0
  // Most triangles a source may hold; more raise tooLarge.
  int64_t maxSourceTriangles = 50'000'000;  // >= 1
  // Whether file colours are read (false: every triangle gets colour 0).
  bool readColors = true;
  // Most ZIP entries walked.
  int64_t maxArchiveEntries = 10'000;  // >= 1
  // Most bytes inflated in one walk over an archive.
  int64_t maxUncompressedBytes = 2'147'483'648;  // >= 1
  // Largest ratio of inflated bytes to archive bytes read, applied once more
  // than 64 MiB are inflated.
  int64_t maxCompressionRatio = 100;  // >= 2

  // A copy with every field clamped into its range.
  LoadOptions normalized() const;

  // 500,000 below 3 GiB of memory, 1,000,000 below 5 GiB, else 2,000,000.
  static int64_t displayBudget(uint64_t physicalMemory);

  // The defaults with maxDisplayTriangles = max(1000, displayBudget / max(models, 1)).
  static LoadOptions forDevice(uint64_t physicalMemory, int64_t models);

  friend bool operator==(const LoadOptions&, const LoadOptions&) = default;
};

}  // namespace quenlo::mesh
