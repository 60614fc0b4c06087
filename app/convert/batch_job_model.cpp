/*
 * Holds the batch form's state and turns it into two kinds of background work: a quick count of
 * the input files and the batch itself. Setters store a value and emit changed(); those for the
 * folders and the sub-folder switch also go through rescan(), whose generation number discards
 * outdated counts. start() freezes the form into a request and hands it to a detached thread,
 * which shares only the cancel flag with the model. Progress and summary return as queued calls to
 * applyProgress() and finish(), so members are touched on the GUI thread alone.
 */
#include "app/convert/batch_job_model.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>
#include <QSettings>

#include <cmath>
#include <thread>

#include "app/base/app_settings.h"
#include "app/base/color_choices.h"
#include "app/base/work_runner.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/platform_services.h"
#include "core/batch/batch_input_listing.h"
#include "core/batch/batch_runner.h"
#include "mesh/display_text.h"
#include "mesh/read/load_warning_text.h"

namespace quenlo::app {
namespace {

// An exception while listing becomes 0, which canStart() treats like an empty folder.
int64_t countInputFiles(const core::BatchRequest& request) {
  try {
    return static_cast<int64_t>(core::BatchRunner::inputFiles(request).files.size());
  } catch (...) {
    return 0;
  }
}

core::BatchSummary runBatch(const core::BatchRequest& request,
                            const std::function<void(const core::BatchProgress&)>& progress,
                            const std::function<bool()>& isCancelled) {
  return core::BatchRunner::run(request, BatchJobModel::concurrency(), progress, isCancelled);
}

}  // namespace

BatchJobModel::BatchJobModel(AppSettings& settings, Services services, QObject* parent)
    : QObject(parent), settings_(&settings), services_(std::move(services)) {
  // Only functions left empty get the real implementation, so a caller may replace one and keep
  // the other.
  if (!services_.countFiles) services_.countFiles = countInputFiles;
  if (!services_.runBatch) services_.runBatch = runBatch;
  const QString stored = settings.store().value(QLatin1String(formatKey)).toString();
  // A missing or unknown stored value falls back to threeMF. The field is set directly, not
  // through setFormat(), so opening the window writes nothing back.
  format_ = core::outputFormatFromRawValue(stored.toStdString()).value_or(core::OutputFormat::threeMF);
  // Quitting stops a running batch; its items wind down on their own.
  if (QCoreApplication* app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, &BatchJobModel::stop);
}

// Nothing is joined here: the batch thread owns copies of all it uses, and its queued calls find
// the guard null once the model is gone.
BatchJobModel::~BatchJobModel() {
  if (running_ && flag_) flag_->cancel();
}

// 2 processors give 2, 16 give 4.
int BatchJobModel::concurrency() { return std::min(WorkRunner::activeProcessorCount(), 4); }

WorkRunner& BatchJobModel::runner() const {
  return services_.runner ? *services_.runner : WorkRunner::shared();
}

void BatchJobModel::setInputFolder(std::optional<std::filesystem::path> folder) {
  inputFolder_ = std::move(folder);
  emit changed();
  rescan();
}

void BatchJobModel::setOutputFolder(std::optional<std::filesystem::path> folder) {
  // Compared before the move below, which leaves `folder` without a dependable value.
  const bool differs = folder != outputFolder_;
  outputFolder_ = std::move(folder);
  emit changed();
  if (differs) rescan();
}

void BatchJobModel::setRecursive(bool on) {
  recursive_ = on;
  emit changed();
  rescan();
}

void BatchJobModel::setFormat(core::OutputFormat format) {
  format_ = format;
  const std::string_view raw = core::rawValue(format);
  // The length is passed along because a string_view need not end in a null character.
  settings_->store().setValue(QLatin1String(formatKey),
                              QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size())));
  emit changed();
}

#define QUENLO_BATCH_SETTER(name, field, type) \
  void BatchJobModel::name(type value) {       \
    field = value;                             \
    emit changed();                            \
  }
// These values play no part in the count, so they don't rescan. Each call emits changed() even for
// an equal value; a listener that writes values back into controls has to block their signals, as
// BatchWindow::refresh does.
QUENLO_BATCH_SETTER(setConvert, convert_, bool)
QUENLO_BATCH_SETTER(setPercent, percent_, double)
QUENLO_BATCH_SETTER(setSimplify, simplify_, bool)
QUENLO_BATCH_SETTER(setMaxTriangles, maxTriangles_, int)
QUENLO_BATCH_SETTER(setPlaceOnBed, placeOnBed_, bool)
QUENLO_BATCH_SETTER(setThumbnails, thumbnails_, bool)
QUENLO_BATCH_SETTER(setThumbnailSize, thumbnailSize_, int)
QUENLO_BATCH_SETTER(setTransparent, transparent_, bool)
QUENLO_BATCH_SETTER(setWriteReport, writeReport_, bool)
QUENLO_BATCH_SETTER(setSourceUnit, sourceUnit_, mesh::LengthUnit)
QUENLO_BATCH_SETTER(setOverwrite, overwrite_, core::OverwritePolicy)
#undef QUENLO_BATCH_SETTER

void BatchJobModel::chooseInputFolder(QWidget* parent) {
  FolderRequest request;
  request.title = tr("Choose the folder of the models");
  request.acceptLabel = tr("Choose");
  if (inputFolder_) request.directory = QString::fromStdString(inputFolder_->string());
  QPointer<BatchJobModel> self(this);
  platformServices().dialogs->chooseFolder(parent, request, [self](std::optional<QString> chosen) {
    // The model may be destroyed while the dialog is open; a missing or empty choice leaves both
    // folders as they were.
    if (!self || !chosen || chosen->isEmpty()) return;
    const std::filesystem::path folder = chosen->toStdString();
    // An output folder that is already set stays when the input changes. Otherwise choosing
    // /models gives /models/Quenlo Output.
    if (!self->outputFolder_) self->setOutputFolder(folder / outputFolderName);
    self->setInputFolder(folder);
  });
}

void BatchJobModel::chooseOutputFolder(QWidget* parent) {
  FolderRequest request;
  request.title = tr("Choose the folder for the outputs");
  request.acceptLabel = tr("Save Here");
  if (outputFolder_) request.directory = QString::fromStdString(outputFolder_->string());
  QPointer<BatchJobModel> self(this);
  platformServices().dialogs->chooseFolder(parent, request, [self](std::optional<QString> chosen) {
    if (!self || !chosen || chosen->isEmpty()) return;
    self->setOutputFolder(std::filesystem::path(chosen->toStdString()));
  });
}

void BatchJobModel::rescan() {
  // Raised before the early return, so clearing the input folder also invalidates a count still
  // under way.
  const int generation = ++scanGeneration_;
  fileCount_.reset();
  emit changed();
  if (!inputFolder_) return;
  core::BatchRequest request;
  request.inputFolder = *inputFolder_;
  request.recursive = recursive_;
  // Counting may start before an output folder is chosen; the input folder then stands in for it.
  request.outputFolder = outputFolder_.value_or(*inputFolder_);
  request.operations.writeReport = true;
  request.operations.sourceUnit = mesh::LengthUnit::millimeter;
  request.overwrite = core::OverwritePolicy::rename;
  // Copied so that the job on the worker thread never reads the model.
  auto count = services_.countFiles;
  // Capturing `this` in the deliver function is sound because run() guards it with the receiver,
  // which is this same object.
  runner().run(
      WorkPriority::userInitiated, this,
      [count, request](const CancelFlag&) { return count(request); },
      [this, generation](WorkOutcome<int64_t> outcome) {
        // A newer rescan owns the count.
        if (generation != scanGeneration_) return;
        // If the count threw, the outcome has no value and 0 is stored.
        fileCount_ = outcome.value.value_or(0);
        emit changed();
      });
}

// An unset count blocks Start while a scan is under way. `percent_ > 0` also rejects NaN, for
// which the comparison is false.
bool BatchJobModel::canStart() const {
  // An infinite percent would make every item fail.
  return inputFolder_ && outputFolder_ && (convert_ || thumbnails_ || writeReport_) && fileCount_ &&
         *fileCount_ >= 1 && percent_ > 0 && std::isfinite(percent_);
}

std::optional<core::BatchRequest> BatchJobModel::request() const {
  if (!inputFolder_ || !outputFolder_) return std::nullopt;
  core::BatchRequest request;
  request.inputFolder = *inputFolder_;
  request.recursive = recursive_;
  request.outputFolder = *outputFolder_;
  if (convert_) {
    core::ConversionOptions options;
    options.format = format_;
    // 50 percent becomes a scale of 0.5.
    options.scale = percent_ / 100;
    options.outputUnit = mesh::LengthUnit::millimeter;
    if (simplify_) options.maxTriangles = maxTriangles_;
    options.keepColors = format_ != core::OutputFormat::stlBinary;
    options.placeOnBed = placeOnBed_;
    options.convertsUnits = true;
    request.operations.convert = options;
  }
  if (thumbnails_) {
    core::ThumbnailOptions options;
    options.sizePixels = thumbnailSize_;
    options.transparent = transparent_;
    // Colours are read from the settings when the request is built, so later changes there don't
    // reach a running batch.
    options.background = render::RGBA::fromArgb(argb(settings_->background()), true);
    options.modelColor = render::RGBA::fromArgb(argb(settings_->modelColor()), true);
    options.viewMode = render::ViewMode::solid;
    options.useFileColors = settings_->useFileColors();
    request.operations.thumbnail = options;
  }
  request.operations.writeReport = writeReport_;
  request.operations.sourceUnit = sourceUnit_;
  request.overwrite = overwrite_;
  return request;
}

void BatchJobModel::start() {
  const std::optional<core::BatchRequest> job = request();
  if (!job || running_) return;
  // A flag already set by stop() would cancel the new batch at once.
  flag_ = std::make_shared<CancelFlag>();
  running_ = true;
  fraction_ = 0;
  summary_.reset();
  currentFile_.reset();
  // BatchWindow recognises a summary by its address, which is the same for every run. This signal,
  // sent while running_ is true, makes it forget the old one; without it the next summary would
  // pass for the one already shown.
  emit changed();
  emit runningChanged(true);

  // The run blocks for the whole batch: a thread of its own, not one of the
  // work runner's. Its reports and its summary come back as queued calls to
  // the application object, which outlives the window's model; the guard
  // drops them once the model is gone.
  QPointer<BatchJobModel> guard(this);
  QObject* context = QCoreApplication::instance();
  std::thread([run = services_.runBatch, request = *job, flag = flag_, guard, context] {
    // Called off the GUI thread, so it only copies the guard; the guard is tested inside the
    // queued call, on the thread where the model lives and is destroyed.
    auto report = [guard, context](const core::BatchProgress& progress) {
      QMetaObject::invokeMethod(
          context,
          [guard, progress] {
            if (guard) guard->applyProgress(progress);
          },
          Qt::QueuedConnection);
    };
    // The queued calls arrive in the order they were posted, so reports made before this returns
    // are applied before finish().
    core::BatchSummary summary = run(request, report, cancelCallback(flag));
    QMetaObject::invokeMethod(
        context,
        [guard, summary = std::move(summary)]() mutable {
          if (guard) guard->finish(std::move(summary));
        },
        Qt::QueuedConnection);
  }).detach();
}

// running_ stays true until finish() arrives, so start() is refused while the stopped batch winds
// down.
void BatchJobModel::stop() {
  if (flag_) flag_->cancel();
}

void BatchJobModel::applyProgress(const core::BatchProgress& progress) {
  // A report of 0.3 arriving after one of 0.4 leaves 0.4.
  fraction_ = std::max(fraction_, progress.fraction);
  // A report without a file keeps the last name shown.
  if (progress.currentFile)
    currentFile_ = QString::fromStdString(progress.currentFile->filename().string());
  emit changed();
}

// Both fields are set before changed() because the window shows a summary only when no batch is
// running.
void BatchJobModel::finish(core::BatchSummary summary) {
  summary_ = std::move(summary);
  running_ = false;
  emit changed();
  emit runningChanged(false);
}

QString BatchJobModel::warningLine(const core::BatchItemResult& result, const QLocale& locale) {
  const mesh::GroupedNumber grouped = [&locale](int64_t n) {
    return locale.toString(qlonglong(n)).toStdString();
  };
  std::string line = mesh::shownName(result.relativePath) + ": ";
  bool first = true;
  // Without a known source format the texts are worded as for binary STL. Two sentences A and B
  // give "name: A; B".
  for (const std::string& sentence : mesh::loadWarningTexts(
           result.warnings, result.sourceFormat.value_or(mesh::MeshFormat::stlBinary), grouped)) {
    if (!first) line += "; ";
    line += sentence;
    first = false;
  }
  return QString::fromStdString(line);
}

}  // namespace quenlo::app
