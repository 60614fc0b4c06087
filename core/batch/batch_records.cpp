/*
 * Converts overwrite policies to and from their text names and derives a batch summary's counts
 * from its results on each call.
 */
#include "core/batch/batch_records.h"

#include <algorithm>

namespace quenlo::core {

std::string_view rawValue(OverwritePolicy policy) {
  switch (policy) {
    case OverwritePolicy::skip: return "skip";
    case OverwritePolicy::replace: return "replace";
    case OverwritePolicy::rename: return "rename";
  }
  return "skip";
}

std::optional<OverwritePolicy> overwritePolicyFromRawValue(std::string_view raw) {
  // Searches through rawValue, so both directions share one set of names; a new policy must also
  // join allOverwritePolicies to be found.
  for (OverwritePolicy policy : allOverwritePolicies)
    if (rawValue(policy) == raw) return policy;
  return std::nullopt;
}

int BatchSummary::succeededCount() const {
  return int(std::count_if(results.begin(), results.end(),
                           [](const BatchItemResult& r) { return r.succeeded(); }));
}

int BatchSummary::failedCount() const {
  return int(std::count_if(results.begin(), results.end(),
                           [](const BatchItemResult& r) { return r.error.has_value(); }));
}

// A result with both an error and the skipped mark counts only as failed, so the three counts add
// up to results.size().
int BatchSummary::skippedCount() const {
  return int(std::count_if(results.begin(), results.end(),
                           [](const BatchItemResult& r) { return r.skipped && !r.error; }));
}

}  // namespace quenlo::core
