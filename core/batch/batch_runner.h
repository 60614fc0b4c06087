// Runs one batch job from start to summary: checks the job, lists and plans
// the input files, makes the output folder, processes the items several at
// a time under the memory budget while reporting progress, writes
// "summary.csv" and returns the summary. Never throws: every failure of the
// job, of the report or of an item ends up in the summary.
//
// run() blocks its calling thread (the window calls it off the GUI thread)
// and runs the items on at most width = max(concurrency, 1) threads of its
// own. Items start in list order, each admitted through the ByteBudget;
// after a stop no item starts, while started ones run to their end (they
// see the stop themselves). Results are kept by index, so the summary keeps
// the input order whatever the finishing order. progress and isCancelled
// are called from the item threads, several at once.
//
// Memory: an item reserves max(estimatedBytes, capacity / width), at most
// the capacity, and its in-memory conversion gets that reservation as its
// budget, so the conversions running together stay within memoryBudget. A
// conversion that fails as too large under a partial reservation is tried
// once more holding the whole budget, alone.
#pragma once

#include <functional>
#include <string>

#include "core/batch/batch_item.h"
#include "core/batch/batch_records.h"

namespace quenlo::core::BatchRunner {

using ProgressCallback = std::function<void(const BatchProgress&)>;

// The work of one item; process() unless a caller measures the runner
// itself.
using ItemFunction = std::function<BatchItemResult(const ItemPlan&, const ItemContext&,
                                                   const ItemProgress&,
                                                   const std::function<bool()>&)>;

struct RunHooks {
  ThumbnailFunction thumbnail = defaultThumbnailFunction();
  ItemFunction processItem = process;
};

BatchSummary run(const BatchRequest& request, int concurrency, const ProgressCallback& progress,
                 const std::function<bool()>& isCancelled, const RunHooks& hooks = {});

// The summary's warning for `count` sub-folders that could not be read:
// "Folders that could not be read were left out: N."
std::string unreadableFoldersWarning(int64_t count);

}  // namespace quenlo::core::BatchRunner
