/*
 * Runs a batch job in phases: early checks that return a summary with only an error, then listing
 * and planning, then a pool of workers, then collecting results and writing the report. A plan's
 * index ties everything together, since the workers, the tracker and the result slots all use it.
 * Each worker takes an index under the admission lock, waits there for bytes from the shared
 * budget, processes the item outside the lock and gives the bytes back. The result slots are read
 * only after the workers have ended, and a failed report leaves the collected results in the
 * summary.
 */
#include "core/batch/batch_runner.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/batch/batch_estimate.h"
#include "core/batch/batch_input_listing.h"
#include "core/batch/batch_output_naming.h"
#include "core/batch/batch_summary_file.h"
#include "core/batch/byte_budget.h"
#include "core/batch/progress_tracker.h"
#include "core/convert/conversion_error.h"
#include "core/convert/conversion_helpers.h"
#include "core/convert/file_writes.h"
#include "core/convert/memory_budget.h"
#include "mesh/display_text.h"
#include "mesh/write/atomic_file.h"
#include "render/gl/thumbnail_renderer.h"

namespace quenlo::core::BatchRunner {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Names tried for the report before giving up: summary.csv, summary-2.csv,
// ... Only a folder filled with reports on purpose gets there.
constexpr int kMaxReportNames = 100'000;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Used for failures before any item is planned, so the summary carries no results and no report
// file is written.
BatchSummary earlySummary(Clock::time_point start, std::string error) {
  BatchSummary s;
  s.error = std::move(error);
  s.elapsed = secondsSince(start);
  return s;
}

// The bytes one item holds in the budget, which it may trade for the whole
// budget once.
class Reservation {
 public:
  // Takes over bytes the caller has already acquired and acquires nothing itself. Destruction
  // gives nothing back either, so the worker calls release() on its way out.
  Reservation(ByteBudget& budget, int64_t bytes) : budget_(budget), held_(bytes) {}
  int64_t held() const { return held_; }
  // Gives its own bytes back before asking for the whole capacity. Waiting while still holding
  // them would never end, because the full capacity cannot become free while this item keeps a
  // part of it. Once granted, no other item holds any bytes.
  int64_t takeWhole() {
    budget_.release(held_);
    held_ = 0;
    budget_.acquire(budget_.capacity());
    held_ = budget_.capacity();
    return held_;
  }
  void release() {
    budget_.release(held_);
    held_ = 0;
  }

 private:
  ByteBudget& budget_;
  int64_t held_;
};

}  // namespace

fs::path reportURL(const fs::path& outputFolder, int n) {
  if (n <= 1) return outputFolder / fs::path(std::string(reportFileName));
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on
  // "literal" + std::string.
  const fs::path name{std::string(reportFileName)};
  // For n = 2 the stem "summary", "-2" and the extension ".csv" give "summary-2.csv".
  std::string numbered = name.stem().string();
  numbered += '-';
  numbered += std::to_string(n);
  numbered += name.extension().string();
  return outputFolder / numbered;
}

fs::path writeReport(const fs::path& outputFolder, OverwritePolicy policy,
                     const std::string& text) {
  const std::span<const uint8_t> bytes{reinterpret_cast<const uint8_t*>(text.data()), text.size()};
  if (policy == OverwritePolicy::replace) {
    const FileWrite file{reportURL(outputFolder, 1), bytes};
    ModelConverter::writeFiles({&file, 1}, mesh::CommitMode::replace);
    return file.target;
  }
  // Keep both and skip alike leave every report in place and write this
  // run's under the first free name; a name taken between the look and the
  // commit is refused by the commit and the next one is tried.
  for (int n = 1; n < kMaxReportNames; ++n) {
    const fs::path target = reportURL(outputFolder, n);
    struct stat st {};
    // lstat does not follow links, so a link whose target is missing still counts as a taken name.
    if (::lstat(target.c_str(), &st) == 0) continue;
    const FileWrite file{target, bytes};
    try {
      ModelConverter::writeFiles({&file, 1}, mesh::CommitMode::noReplace);
      return target;
    } catch (const mesh::TargetExists&) {
    }
  }
  // Reached once the names for n = 1 to 99,999 have all been found taken.
  throw ConversionError::writeFailed("every report name is taken");
}

std::string reportFailure(std::exception_ptr error) {
  std::string cause;
  try {
    // Rethrown only to sort the error by type; a failed write contributes its bare text, other
    // conversion errors their full description.
    std::rethrow_exception(error);
  } catch (const ConversionError& e) {
    // "The file could not be saved: " would say the failure twice.
    cause = e.kind == ConversionError::Kind::writeFailed ? mesh::displayText(e.text)
                                                         : e.errorDescription();
  } catch (...) {
    cause = ModelConverter::describe(error);
  }
  if (!cause.empty() && cause.back() != '.') cause += '.';
  return "The report could not be saved: " + cause;
}

std::string unreadableFoldersWarning(int64_t count) {
  return "Folders that could not be read were left out: " + std::to_string(count) + ".";
}

BatchSummary run(const BatchRequest& request, int concurrency, const ProgressCallback& progress,
                 const std::function<bool()>& isCancelled, const RunHooks& hooks) {
  const Clock::time_point start = Clock::now();
  // An empty isCancelled means the run is never stopped from outside.
  const auto cancelled = [&] { return isCancelled && isCancelled(); };
  const BatchOperations& ops = request.operations;

  if (ops.isEmpty()) return earlySummary(start, ConversionError::noOperations().errorDescription());
  if (ops.thumbnail && (ops.thumbnail->sizePixels < 1 ||
                        ops.thumbnail->sizePixels > render::ThumbnailRenderer::maxSizePixels))
    return earlySummary(start, "The thumbnail size must be between 1 and 8192 pixels.");

  InputListing listing;
  try {
    listing = inputFiles(request);
  } catch (...) {
    return earlySummary(start, ModelConverter::describe(std::current_exception()));
  }

  std::error_code ec;
  // Comes after the listing, so a job whose input folder cannot be read creates no output folder.
  // A folder that already exists is not an error here.
  fs::create_directories(request.outputFolder, ec);
  std::error_code isFolderError;
  if (ec || !fs::is_directory(request.outputFolder, isFolderError))
    return earlySummary(
        start, ConversionError::folderUnavailable(request.outputFolder).errorDescription());

  BatchOutputNames names(request.overwrite, request.outputFolder, listing.files);
  const std::vector<ItemPlan> plans = plan(request, listing.files, names);
  const int total = int(plans.size());
  ProgressTracker tracker(total, [&](const BatchProgress& p) {
    if (progress) progress(p);
  });
  ByteBudget budget(std::max<int64_t>(ModelConverter::memoryBudget(), 1));
  const int width = std::max(concurrency, 1);
  // The least an item reserves. With a capacity of 8 GB and a width of 4 the share is 2 GB: an
  // estimate of 1 GB reserves 2 GB, one of 5 GB reserves 5 GB and one of 10 GB is cut to 8 GB.
  const int64_t share = std::max<int64_t>(budget.capacity() / width, 1);
  // One slot per plan. Each index is handed out once, so no two threads write the same slot and no
  // lock is needed; a slot left empty marks an item that never ran.
  std::vector<std::optional<BatchItemResult>> resultSlots(plans.size());

  // Admission in list order: one thread at a time takes the next index and
  // waits for its bytes, so the budget grants items in the order of the list.
  std::mutex admission;
  // Read and advanced only under the admission lock.
  int next = 0;
  const auto worker = [&] {
    for (;;) {
      int index = 0;
      std::optional<Reservation> reservation;
      {
        std::lock_guard guard(admission);
        if (next >= total || cancelled()) return;
        index = next++;
        const int64_t bytes =
            std::min(std::max(estimatedBytes(plans[size_t(index)].input, budget.capacity()), share),
                     budget.capacity());
        // May block with the admission lock held, which keeps later items from overtaking. Running
        // items can still finish, because releasing bytes or taking the whole budget needs only
        // the budget's own lock.
        budget.acquire(bytes);
        reservation.emplace(budget, bytes);
      }
      // The wait for bytes can be long, so a stop is looked for again. The index is already used
      // up, and its empty slot later marks the run as cancelled.
      if (cancelled()) {
        reservation->release();
        return;
      }
      const ItemPlan& item = plans[size_t(index)];
      tracker.itemStarted(index, item.input);
      ItemContext context{ops, names, hooks.thumbnail, reservation->held(), {}};
      // Offered only to an item holding less than the capacity, as one that holds it all has
      // nothing to gain from a second try. The callback refers to this iteration's reservation, so
      // it must not outlive the iteration.
      if (reservation->held() < budget.capacity())
        context.holdWholeBudget = [&reservation] { return reservation->takeWhole(); };
      BatchItemResult result = hooks.processItem(
          item, context, [&](double f) { tracker.itemProgressed(index, f); }, isCancelled);
      // Returns whatever is held now, which is the whole capacity after takeWhole(). Done before
      // the finish is reported, so that a slow progress callback does not keep other items waiting
      // for memory.
      reservation->release();
      tracker.itemFinished(index, result);
      resultSlots[size_t(index)] = std::move(result);
    }
  };

  // No more threads than items. A single one runs on the calling thread, and with no items no
  // worker runs, though a requested report is still written with its header line.
  const int threads = std::min(width, total);
  if (threads == 1) {
    worker();
  } else if (threads > 1) {
    // Leaving this block joins the threads, so the slots below are read after the last write to
    // them.
    std::vector<std::jthread> pool;
    pool.reserve(size_t(threads));
    for (int t = 0; t < threads; ++t) pool.emplace_back(worker);
  }

  BatchSummary summary;
  for (std::optional<BatchItemResult>& slot : resultSlots)
    if (slot) summary.results.push_back(std::move(*slot));
  summary.totalFiles = total;
  // Also true when an item never ran, even if isCancelled no longer says so.
  summary.cancelled = cancelled() || summary.results.size() < plans.size();
  if (listing.unreadableFolders > 0)
    summary.warnings.push_back(unreadableFoldersWarning(listing.unreadableFolders));
  if (ops.writeReport) {
    // After a stop the report covers just the items that have a result.
    const std::string text = summaryCSV(summary.results);
    try {
      summary.reportURL = writeReport(request.outputFolder, request.overwrite, text);
    } catch (...) {
      summary.error = reportFailure(std::current_exception());
    }
  }
  summary.elapsed = secondsSince(start);
  return summary;
}

}  // namespace quenlo::core::BatchRunner
