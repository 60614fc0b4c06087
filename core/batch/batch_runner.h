// Runs one batch job from start to summary: checks the job, lists and plans
// the input files, makes the output folder, processes the items several at
// a time under the memory budget while reporting progress, writes
// "summary.csv" (never over a report the overwrite policy keeps) and returns
// the summary. Never throws: every failure of the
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

#include <exception>
#include <filesystem>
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

// The report's place in `outputFolder` under name number n: summary.csv
// for 1, summary-N.csv from 2 on.
std::filesystem::path reportURL(const std::filesystem::path& outputFolder, int n);

// Writes the report `text` atomically and returns where it went. Replace
// puts it over an existing summary.csv; keep both (rename) and skip never
// replace a report: they write under the first free name of summary.csv,
// summary-2.csv, ... Throws ConversionError::writeFailed.
std::filesystem::path writeReport(const std::filesystem::path& outputFolder,
                                  OverwritePolicy policy, const std::string& text);

// The summary's error for a report that could not be written: "The report
// could not be saved: " and the cause once, ending with a period.
std::string reportFailure(std::exception_ptr error);

// The summary's warning for `count` sub-folders that could not be read:
// "Folders that could not be read were left out: N."
std::string unreadableFoldersWarning(int64_t count);

}  // namespace quenlo::core::BatchRunner
