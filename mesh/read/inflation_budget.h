// The inflation allowance of one walk over an archive.
//
// Every archive layer a walk opens (a package inside a ZIP entry, a ZIP
// inside that) charges the same budget, so nesting never multiplies the
// limits: the bytes inflated by all layers together stay within
// maxUncompressedBytes, and once more than 64 MiB are inflated, within
// maxCompressionRatio times the bytes read from the outermost archive. The
// material library walks of one load share one budget of their own.
//
// Used on one thread at a time.
#pragma once

#include <cstdint>

#include "mesh/read/load_options.h"

namespace quenlo::mesh {

class InflationBudget final {
 public:
  // Inflated bytes below which the ratio is not applied.
  static constexpr int64_t ratioFreeBytes = 67'108'864;  // 64 MiB

  // `options` are normalised here.
  explicit InflationBudget(const LoadOptions& options);

  // Bytes read from an outermost archive (the ratio's base).
  void addArchiveBytes(int64_t bytes) { archiveBytes_ += bytes; }

  // Counts `bytes` more inflated bytes; throws MeshLoadError::tooLarge of
  // Limit::bytes (count: the bytes inflated; limit: maxUncompressedBytes, or
  // the ratio times the archive bytes read) once a limit is exceeded.
  void charge(int64_t bytes);

  int64_t inflated() const { return inflated_; }
  int64_t archiveBytes() const { return archiveBytes_; }

 private:
  int64_t maxBytes_;
  int64_t maxRatio_;
  int64_t inflated_ = 0;
  int64_t archiveBytes_ = 0;
};

}  // namespace quenlo::mesh
