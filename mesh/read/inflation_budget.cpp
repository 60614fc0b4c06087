/*
 * Keeps one running total of inflated bytes and tests it against a fixed cap and, past the free
 * allowance, against a multiple of the archive bytes read. Archive bytes must be added before the
 * charge they are to cover.
 */
#include "mesh/read/inflation_budget.h"

#include <algorithm>
#include <limits>

#include "mesh/mesh_load_error.h"

namespace quenlo::mesh {

namespace {

// a * b for non-negative values, saturated at INT64_MAX.
int64_t saturatingProduct(int64_t a, int64_t b) {
  int64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<int64_t>::max();
  return product;
}

}  // namespace

InflationBudget::InflationBudget(const LoadOptions& options) {
  const LoadOptions normal = options.normalized();
  maxBytes_ = normal.maxUncompressedBytes;
  maxRatio_ = normal.maxCompressionRatio;
}

void InflationBudget::charge(int64_t bytes) {
  // Added before the tests, so the total stays over the limit after a throw.
  inflated_ += bytes;
  if (inflated_ > maxBytes_) throw MeshLoadError::tooLarge(MeshLoadError::Limit::bytes, inflated_, maxBytes_);
  if (inflated_ <= ratioFreeBytes) return;
  // With a ratio of 100 and 1,000,000 archive bytes read, a total of 100,000,001 throws.
  if (inflated_ > saturatingProduct(maxRatio_, std::max<int64_t>(archiveBytes_, 1))) {
    throw MeshLoadError::tooLarge(MeshLoadError::Limit::bytes, inflated_,
                                  saturatingProduct(maxRatio_, archiveBytes_));
  }
}

}  // namespace quenlo::mesh
