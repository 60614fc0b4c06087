// The state of the batch window: the form (folders, conversion, thumbnails,
// report, source unit, overwrite policy), the count of model files in the
// input folder, and the running batch with its progress and its summary.
//
// Counting runs on the work runner whenever the input folder, a different
// output folder or the sub-folder switch changes; a count is taken only
// when no newer rescan began. BatchRunner::run blocks its caller for the
// whole batch, so each Start gives it a thread of its own; its reports reach
// the model as queued calls, and the shown fraction never decreases. Stop
// sets the batch's cancel flag; every Start makes a new one.
//
// GUI thread only. Only the format is kept between launches, under
// "batch.format".
#pragma once

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/base/cancel_flag.h"
#include "core/batch/batch_records.h"
#include "core/convert/output_format.h"
#include "mesh/length_unit.h"

class QWidget;

class QLocale;

namespace quenlo::app {

class AppSettings;
class WorkRunner;

// What a batch window runs its work with; tests replace any of them.
struct BatchServices {
  // The number of model files of a request (listing errors count 0).
  std::function<int64_t(const core::BatchRequest&)> countFiles;
  // BatchRunner::run with the window's concurrency.
  std::function<core::BatchSummary(const core::BatchRequest&,
                                   const std::function<void(const core::BatchProgress&)>&,
                                   const std::function<bool()>&)>
      runBatch;
  WorkRunner* runner = nullptr;  // WorkRunner::shared(), for counting
};

class BatchJobModel final : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* formatKey = "batch.format";
  static constexpr const char* outputFolderName = "Quenlo Output";

  // The choices of the form's pickers, in order.
  static constexpr std::array<int, 5> maxTriangleChoices{50'000, 100'000, 250'000, 500'000,
                                                         1'000'000};
  static constexpr std::array<int, 4> thumbnailSizeChoices{256, 512, 1024, 2048};
  static constexpr std::array<mesh::LengthUnit, 3> sourceUnitChoices{
      mesh::LengthUnit::millimeter, mesh::LengthUnit::centimeter, mesh::LengthUnit::inch};
  static constexpr std::array<core::OverwritePolicy, 3> overwriteChoices{
      core::OverwritePolicy::rename, core::OverwritePolicy::skip, core::OverwritePolicy::replace};

  using Services = BatchServices;

  BatchJobModel(AppSettings& settings, Services services = {}, QObject* parent = nullptr);
  // Stops a running batch; its thread ends on its own and reports nothing.
  ~BatchJobModel() override;

  const std::optional<std::filesystem::path>& inputFolder() const { return inputFolder_; }
  const std::optional<std::filesystem::path>& outputFolder() const { return outputFolder_; }
  bool recursive() const { return recursive_; }
  bool convert() const { return convert_; }
  core::OutputFormat format() const { return format_; }
  double percent() const { return percent_; }
  bool simplify() const { return simplify_; }
  int maxTriangles() const { return maxTriangles_; }
  bool placeOnBed() const { return placeOnBed_; }
  bool thumbnails() const { return thumbnails_; }
  int thumbnailSize() const { return thumbnailSize_; }
  bool transparent() const { return transparent_; }
  bool writeReport() const { return writeReport_; }
  mesh::LengthUnit sourceUnit() const { return sourceUnit_; }
  core::OverwritePolicy overwrite() const { return overwrite_; }
  std::optional<int64_t> fileCount() const { return fileCount_; }
  bool isRunning() const { return running_; }
  double fraction() const { return fraction_; }
  const std::optional<QString>& currentFile() const { return currentFile_; }
  const std::optional<core::BatchSummary>& summary() const { return summary_; }
  int scanGeneration() const { return scanGeneration_; }

  // Every assignment rescans.
  void setInputFolder(std::optional<std::filesystem::path> folder);
  // Rescans only when the folder differs.
  void setOutputFolder(std::optional<std::filesystem::path> folder);
  // Every assignment rescans.
  void setRecursive(bool on);
  void setConvert(bool on);
  // Writes "batch.format".
  void setFormat(core::OutputFormat format);
  void setPercent(double percent);
  void setSimplify(bool on);
  void setMaxTriangles(int count);
  void setPlaceOnBed(bool on);
  void setThumbnails(bool on);
  void setThumbnailSize(int pixels);
  void setTransparent(bool on);
  void setWriteReport(bool on);
  void setSourceUnit(mesh::LengthUnit unit);
  void setOverwrite(core::OverwritePolicy policy);

  // The folder dialogs: "Choose" for the input (setting an unset output to
  // its "Quenlo Output" first), "Save Here" for the output.
  void chooseInputFolder(QWidget* parent);
  void chooseOutputFolder(QWidget* parent);

  void rescan();
  bool canStart() const;
  // The request of the form; nothing without both folders.
  std::optional<core::BatchRequest> request() const;
  void start();
  // Stop: sets the running batch's flag.
  void stop();
  // A report of the runner, on the GUI thread.
  void applyProgress(const core::BatchProgress& progress);

  // The runner's concurrency: min(active processors, 4).
  static int concurrency();

  // The line of the summary for an item that converted while its read found
  // something amiss: its path as shownName shows it, ": ", and its
  // warnings' sentences joined with "; ", counts grouped in `locale`.
  static QString warningLine(const core::BatchItemResult& result, const QLocale& locale);

 signals:
  void changed();
  void runningChanged(bool running);

 private:
  void finish(core::BatchSummary summary);
  WorkRunner& runner() const;

  AppSettings* settings_;
  Services services_;
  std::optional<std::filesystem::path> inputFolder_;
  std::optional<std::filesystem::path> outputFolder_;
  bool recursive_ = true;
  bool convert_ = true;
  core::OutputFormat format_ = core::OutputFormat::threeMF;
  double percent_ = 100;
  bool simplify_ = false;
  int maxTriangles_ = 250'000;
  bool placeOnBed_ = false;
  bool thumbnails_ = true;
  int thumbnailSize_ = 512;
  bool transparent_ = false;
  bool writeReport_ = true;
  mesh::LengthUnit sourceUnit_ = mesh::LengthUnit::millimeter;
  core::OverwritePolicy overwrite_ = core::OverwritePolicy::rename;
  std::optional<int64_t> fileCount_;
  bool running_ = false;
  double fraction_ = 0;
  std::optional<QString> currentFile_;
  std::optional<core::BatchSummary> summary_;
  std::shared_ptr<CancelFlag> flag_;
  int scanGeneration_ = 0;
};

}  // namespace quenlo::app
