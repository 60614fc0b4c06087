/*
 * Drives one model file from loading to viewing, measuring, slicing and saving an image. Setters
 * ignore an equal value, store a new one, emit changed and, where the cut depends on it, request a
 * section. Slow work goes to the runner with copies or shared pointers of its inputs, and its
 * result callback first checks whether the result is still wanted. One load flag serves the load
 * and the picker build, while separate task flags decide whether picker and section results are
 * accepted. The scene records are computed from the current fields on request and not stored.
 */
#include "app/viewer/viewer_model.h"

#include <cmath>
#include <utility>

#include <QFileInfo>
#include <QWidget>
#include <QPointer>

#include "app/base/app_settings.h"
#include "app/base/load_error_text.h"
#include "app/base/settings_changes.h"
#include "app/base/shown_name.h"
#include "app/base/work_runner.h"
#include "app/platform/alerts.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/image_writer.h"
#include "app/platform/platform_services.h"
#include "core/convert/conversion_helpers.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/mesh_source.h"
#include "render/scene/scene_placement.h"

namespace quenlo::app {
namespace {

// Fills in only the functions the caller left empty, so a test can replace one and keep the
// others. A null runner stays null here and is resolved by runner().
ViewerModel::Services withDefaults(ViewerModel::Services services) {
  if (!services.loader) {
    services.loader = [](const std::filesystem::path& file, const mesh::LoadOptions& options,
                         const std::function<void(double)>& progress,
                         const std::function<bool()>& isCancelled) {
      return mesh::MeshLoader::load(mesh::MeshSource::file(file), options, progress, isCancelled);
    };
  }
  if (!services.buildPicker) {
    services.buildPicker = [](std::shared_ptr<const mesh::Mesh> mesh, mesh::Vec3 offset,
                              const std::function<bool()>& isCancelled) {
      return std::make_shared<const mesh::MeshPicker>(std::move(mesh), offset, isCancelled);
    };
  }
  if (!services.slice) services.slice = &mesh::MeshSlicer::section;
  if (!services.rendererFactory)
    services.rendererFactory = render::ViewportController::defaultRendererFactory();
  return services;
}

float millimetersPerUnit(mesh::LengthUnit unit) { return static_cast<float>(mesh::millimeters(unit)); }

}  // namespace

mesh::LoadOptions ViewerModel::loadOptions() {
  mesh::LoadOptions options;
  options.maxDisplayTriangles = 2'000'000;
  options.closedCheckMaxTriangles = 2'000'000;
  options.maxSourceTriangles = 50'000'000;
  options.readColors = true;
  options.maxArchiveEntries = 10'000;
  // This is 2,147,483,648 bytes, or 2 GiB, one more than a signed 32-bit integer can hold.
  options.maxUncompressedBytes = 0x80000000LL;
  options.maxCompressionRatio = 100;
  return options;
}

// The controller is built from services_, so services_ must stay declared before controller_ in
// the class: members are initialised in declaration order.
ViewerModel::ViewerModel(std::filesystem::path url, AppSettings& settings, Services services,
                         QObject* parent)
    : QObject(parent),
      url_(std::move(url)),
      settings_(&settings),
      services_(withDefaults(std::move(services))),
      controller_(std::make_shared<render::ViewportController>(services_.rendererFactory)) {
  // Every view of the model also follows the settings.
  onAnySettingChanged(*settings_, this, [this] { emit changed(); });
  progressTimer_.setInterval(progressPollMs);
  connect(&progressTimer_, &QTimer::timeout, this, &ViewerModel::pollLoadProgress);
}

// Work already running keeps its own shared pointers to the flags and the mesh, so it can outlive
// the model. The load and the picker build poll loadFlag_; a section has no such check and runs to
// its end.
ViewerModel::~ViewerModel() {
  loadFlag_->cancel();
  if (pickerTask_) pickerTask_->cancel();
  if (sliceTask_) sliceTask_->cancel();
}

QString ViewerModel::fileName() const {
  return QString::fromStdString(url_.filename().string());
}

WorkRunner& ViewerModel::runner() const {
  return services_.runner ? *services_.runner : WorkRunner::shared();
}

void ViewerModel::setContent(ViewerContent content) {
  // Dropping equal content also keeps the progress poll quiet while the value has not moved.
  if (content_ == content) return;
  content_ = std::move(content);
  emit contentChanged();
  emit changed();
}

// --- loading -------------------------------------------------------------------

void ViewerModel::load() {
  // The mark stays set after the load ends, so a second call does nothing until retryLoad() clears
  // it.
  if (hasLoadTask_) return;
  hasLoadTask_ = true;
  const int generation = ++loadGeneration_;
  // A fresh box for this load means a replaced load that is still running writes its progress to
  // the old one.
  progress_ = std::make_shared<ProgressBox>();
  progressTimer_.start();
  // The work function captures copies and not the model, because it runs off the GUI thread, where
  // the model's fields must not be touched.
  runner().run(
      WorkPriority::userInitiated, this,
      [loader = services_.loader, url = url_, box = progress_,
       flag = loadFlag_](const CancelFlag&) {
        return loader(url, loadOptions(), progressCallback(box), cancelCallback(flag));
      },
      [this, generation](WorkOutcome<std::shared_ptr<const mesh::LoadedModel>> outcome) {
        // Checked before the timer is stopped; otherwise the late result of a replaced load would
        // stop the polling of the new one.
        if (generation != loadGeneration_) return;
        progressTimer_.stop();
        finishLoading(outcome.value ? std::move(*outcome.value) : nullptr, outcome.error);
      },
      loadFlag_);
}

// The mark must be cleared or load() would return at once, and the content must be back to loading
// or the first poll would stop the timer.
void ViewerModel::retryLoad() {
  progressTimer_.stop();
  hasLoadTask_ = false;
  setContent(ViewerContent::loading(0));
  load();
}

// Stops its own timer once the tab shows something other than loading, so no late tick can
// overwrite the failure or the ready state.
void ViewerModel::pollLoadProgress() {
  if (content_.kind != ViewerContent::Kind::loading || !progress_) {
    progressTimer_.stop();
    return;
  }
  setContent(ViewerContent::loading(progress_->value()));
}

void ViewerModel::finishLoading(std::shared_ptr<const mesh::LoadedModel> model,
                                std::exception_ptr error) {
  // A tab closed during the load shows nothing more, whatever the loader did.
  if (loadFlag_->isCancelled()) return;
  // A missing model without an exception is treated as a cancelled load, so the failure path below
  // has an error to describe.
  if (error || !model) {
    if (!error) error = std::make_exception_ptr(mesh::MeshLoadError::cancelled());
    // A triangle count announced by a size the file holds no data for is
    // damage, not a model too large for this computer.
    error = core::ModelConverter::sourceFailure(error, mesh::MeshSource::file(url_));
    // The name isolated, so the sentence keeps its own direction.
    const LoadErrorText text = loadErrorText(error, shownName(fileName()));
    setContent(ViewerContent::failed(text.title, text.message));
    return;
  }
  applyLoadedModel(std::move(model));
}

// The mesh and its offset are set together before the first changed, because position and scene
// records combine the two. Ready comes last, so a view that reacts to contentChanged finds model,
// offset and unit in place. A file that names no unit is taken as millimetres.
void ViewerModel::applyLoadedModel(std::shared_ptr<const mesh::LoadedModel> model) {
  loaded_ = std::move(model);
  offset_ = render::ScenePlacement::onBed(loaded_->mesh->bounds);
  emit changed();
  setFileUnit(loaded_->unit.value_or(mesh::LengthUnit::millimeter));
  setContent(ViewerContent::ready());
}

void ViewerModel::cancelWork() {
  // This flag is not renewed, so cancelling is final for the tab: finishLoading() drops the result
  // of a later load as well.
  loadFlag_->cancel();
  progressTimer_.stop();
  if (pickerTask_) pickerTask_->cancel();
  if (sliceTask_) sliceTask_->cancel();
}

// --- tools -----------------------------------------------------------------------

void ViewerModel::setTool(ViewerTool tool) {
  if (tool == tool_) return;
  const ViewerTool old = tool_;
  tool_ = tool;
  emit changed();
  toolDidChange(old);
}

// Runs after tool_ has its new value. Leaving a tool clears its results, but picker_ is kept, so
// measuring again needs no second build. A section still running is not cancelled; its callback
// checks the tool when it arrives.
void ViewerModel::toolDidChange(ViewerTool old) {
  if (old == ViewerTool::section) {
    sectionResult_.reset();
    slicePending_ = false;
    emit changed();
  }
  if (old == ViewerTool::measure) {
    measurePoints_.clear();
    measureMissed_ = false;
    emit changed();
  }
  if (tool_ == ViewerTool::measure) preparePicker();
  if (tool_ == ViewerTool::section) requestSlice();
}

// Measured points and offset stay in file units, so a new unit only changes the factor applied
// when they are read.
void ViewerModel::setFileUnit(mesh::LengthUnit unit) {
  if (unit == fileUnit_) return;
  fileUnit_ = unit;
  emit changed();
  requestSlice();
}

void ViewerModel::setViewMode(render::ViewMode mode) {
  if (mode == viewMode_) return;
  viewMode_ = mode;
  emit changed();
}

void ViewerModel::setShowInspector(bool show) {
  if (show == showInspector_) return;
  showInspector_ = show;
  emit changed();
}

void ViewerModel::setSectionAxis(mesh::ModelAxis axis) {
  if (axis == sectionAxis_) return;
  sectionAxis_ = axis;
  emit changed();
  requestSlice();
}

void ViewerModel::setSectionFraction(double fraction) {
  // A NaN on either side counts as a change.
  if (fraction == sectionFraction_) return;
  sectionFraction_ = fraction;
  emit changed();
  requestSlice();
}

// No new section is needed: the plane stays where it is, and the flag only goes into the record
// that sectionPlane() builds.
void ViewerModel::setSectionFlipped(bool flipped) {
  if (flipped == sectionFlipped_) return;
  sectionFlipped_ = flipped;
  emit changed();
}

void ViewerModel::clearMeasurement() {
  if (measurePoints_.empty() && !measureMissed_) return;
  measurePoints_.clear();
  measureMissed_ = false;
  emit changed();
}

// --- measuring -------------------------------------------------------------------

void ViewerModel::preparePicker() {
  // Nothing starts when a picker exists or is being built. After a failure both pointers are null,
  // so choosing the measure tool again makes another attempt.
  if (picker_ || pickerTask_ || !loaded_) return;
  isPreparingPicker_ = true;
  emit changed();
  auto task = std::make_shared<CancelFlag>();
  pickerTask_ = task;
  runner().run(
      WorkPriority::userInitiated, this,
      [build = services_.buildPicker, mesh = loaded_->mesh, offset = offset_,
       flag = loadFlag_](const CancelFlag&) { return build(mesh, offset, cancelCallback(flag)); },
      [this, task](WorkOutcome<std::shared_ptr<const mesh::MeshPicker>> outcome) {
        // Accepts only the build that pickerTask_ still points to.
        if (task->isCancelled() || pickerTask_ != task) return;
        // An exception and a null picker end the same way, with pickerFailed_ set.
        picker_ = outcome.value ? *outcome.value : nullptr;
        pickerFailed_ = picker_ == nullptr;
        isPreparingPicker_ = false;
        pickerTask_.reset();
        emit changed();
      });
}

void ViewerModel::handleTap(QPointF point) {
  // Clicks are ignored until the picker is ready.
  if (tool_ != ViewerTool::measure || !picker_) return;
  const std::optional<mesh::Ray> ray = controller_->ray(point);
  if (!ray) return;
  const std::optional<mesh::PickHit> hit = picker_->pickHit(*ray);
  // A miss raises the hint but keeps the points already measured.
  if (!hit) {
    measureMissed_ = true;
    emit changed();
    return;
  }
  measureMissed_ = false;
  // The first two hits form a pair; a third starts a new pair and becomes its first point.
  if (measurePoints_.size() < 2) {
    measurePoints_.push_back(hit->point);
  } else {
    measurePoints_ = {hit->point};
  }
  emit changed();
}

std::optional<Measurement> ViewerModel::measurement() const {
  if (measurePoints_.size() != 2) return std::nullopt;
  const mesh::Vec3 d = measurePoints_[1] - measurePoints_[0];
  const float k = millimetersPerUnit(fileUnit_);
  // Absolute values make the result independent of the click order. With k = 10, points that
  // differ by (3, -4, 0) give the parts (30, 40, 0) and a distance of 50 mm.
  const mesh::Vec3 delta{std::fabs(d.x) * k, std::fabs(d.y) * k, std::fabs(d.z) * k};
  return Measurement{static_cast<double>(delta.length()), delta};
}

// --- sections --------------------------------------------------------------------

std::optional<float> ViewerModel::sectionPosition() const {
  if (!loaded_ || loaded_->mesh->bounds.isEmpty()) return std::nullopt;
  // The box is moved by the offset first, so the result is in scene coordinates but still in file
  // units. A box from -20 to 20 with fraction 0.75 gives 40 * 0.75 - 20 = 10.
  const mesh::Bounds box = loaded_->mesh->bounds.translated(offset_);
  const float lo = box.min[sectionAxis_];
  const float hi = box.max[sectionAxis_];
  return (hi - lo) * static_cast<float>(sectionFraction_) + lo;
}

std::optional<double> ViewerModel::sectionDisplayPosition() const {
  const std::optional<float> position = sectionPosition();
  if (!position) return std::nullopt;
  // Subtracting the low side turns the scene coordinate into a height: position 10 over a low side
  // of -20 is 30 file units, then scaled to millimetres.
  const float lo = loaded_->mesh->bounds.translated(offset_).min[sectionAxis_];
  return static_cast<double>(*position - lo) * mesh::millimeters(fileUnit_);
}

void ViewerModel::requestSlice() {
  if (tool_ != ViewerTool::section || !loaded_) return;
  // Requests made while a section runs collapse into one mark. If the slider passes 0.30, 0.31 and
  // 0.32 meanwhile, a single further section follows, at 0.32, since startSlice() reads the fields
  // as they are then.
  if (sliceRunning_) {
    slicePending_ = true;
    return;
  }
  startSlice();
}

void ViewerModel::startSlice() {
  if (tool_ != ViewerTool::section || !loaded_) return;
  const std::optional<float> position = sectionPosition();
  // An empty mesh has no position; returning before sliceRunning_ is set keeps later requests from
  // waiting for a callback that would not come.
  if (!position) return;
  sliceRunning_ = true;
  slicePending_ = false;
  auto task = std::make_shared<CancelFlag>();
  sliceTask_ = task;
  // Axis, position and offset are copied now, so changes made during the computation cannot mix
  // into it.
  runner().run(
      WorkPriority::userInitiated, this,
      [slice = services_.slice, mesh = loaded_->mesh, axis = sectionAxis_, at = *position,
       offset = offset_](const CancelFlag&) { return slice(*mesh, axis, at, offset); },
      [this, task](WorkOutcome<mesh::SectionResult> outcome) {
        // A cancelled section leaves sliceRunning_ set, so later requests are only marked as
        // pending and no new section starts.
        if (task->isCancelled()) return;
        // Cleared before the tool is checked; otherwise leaving the tool during a section would
        // block sections after coming back.
        sliceRunning_ = false;
        if (tool_ != ViewerTool::section) return;
        // A result overtaken by a newer request is not published; the previous one stays until the
        // newest settings have been computed.
        if (slicePending_) {
          startSlice();
          return;
        }
        sectionResult_ = outcome.value;
        emit changed();
      });
}

// --- scene records ---------------------------------------------------------------

std::vector<render::SceneModel> ViewerModel::sceneModels() const {
  if (!loaded_) return {};
  return {render::SceneModel{loaded_->mesh,
                             render::RGBA::fromArgb(argb(settings_->modelColor()), true), offset_,
                             settings_->useFileColors()}};
}

render::SceneStyle ViewerModel::sceneStyle() const {
  render::SceneStyle style;
  style.viewMode = viewMode_;
  style.showGrid = settings_->showGrid();
  style.showAxes = settings_->showAxes();
  style.background = render::RGBA::fromArgb(argb(settings_->background()), true);
  // Dark, translucent lines are set for the light background; other backgrounds keep the defaults
  // of SceneStyle.
  if (settings_->background() == BackgroundChoice::light) {
    style.gridMinor = render::RGBA{0, 0, 0, 0.10f};
    style.gridMajor = render::RGBA{0, 0, 0, 0.24f};
  }
  // Spacing is given in file units, hence the division by k. An inch display gets a line per 25.4
  // mm, which is 1 unit when k is 25.4; other displays get one per 10 mm, about 0.39 of such a
  // unit. Files in millimetres pass 0 in that second case.
  const float k = millimetersPerUnit(fileUnit_);
  if (settings_->displayUnit() == core::DisplayUnit::inch) {
    style.gridSpacing = 25.4f / k;
  } else if (fileUnit_ == mesh::LengthUnit::millimeter) {
    style.gridSpacing = 0;
  } else {
    style.gridSpacing = 10.0f / k;
  }
  return style;
}

// Built from the current position and not from sectionResult_, so the drawn plane follows the
// slider while the section is still being computed.
std::optional<render::SectionPlane> ViewerModel::sectionPlane() const {
  if (tool_ != ViewerTool::section) return std::nullopt;
  const std::optional<float> position = sectionPosition();
  if (!position) return std::nullopt;
  return render::SectionPlane{sectionAxis_, *position, render::RGBA::fromArgb(sectionCapArgb, true),
                              sectionFlipped_, true};
}

std::optional<render::MeasureOverlay> ViewerModel::measureOverlay() const {
  // One point is enough for an overlay, whereas measurement() needs two.
  if (tool_ != ViewerTool::measure || measurePoints_.empty()) return std::nullopt;
  return render::MeasureOverlay{measurePoints_, render::RGBA::fromArgb(measureArgb, true)};
}

std::optional<core::PrintReport> ViewerModel::printReport() const {
  if (!loaded_) return std::nullopt;
  // Built anew at each call, so it reflects the current file unit and filament setting.
  return core::PrintReport(fileName(), loaded_->format, loaded_->stats, fileUnit_,
                           settings_->filament());
}

// --- snapshots -------------------------------------------------------------------

QString ViewerModel::suggestedImageName() const {
  // Only the last extension goes: "part.v2.stl" becomes "part.v2.png".
  return QFileInfo(fileName()).completeBaseName() + QStringLiteral(".png");
}

void ViewerModel::saveImage(QWidget* window) {
  SaveFileRequest request;
  request.title = tr("Save Image");
  request.directory = QFileInfo(QString::fromStdString(url_.string())).absolutePath();
  request.suggestedName = suggestedImageName();
  request.filters = {FileFilter{tr("PNG Image"), {QStringLiteral("png")}}};
  request.defaultSuffix = QStringLiteral("png");
  request.pathForType = &ImageWriter::pngFileName;
  request.checkBoxText = tr("Transparent background");
  // The dialog, the snapshot and the write finish later, when the tab or window may be gone.
  // Guarded pointers become null then, and self is tested before it is used.
  QPointer<ViewerModel> self(this);
  QPointer<QWidget> parent(window);
  auto fail = [parent] {
    platformServices().alerts->showError(parent, tr("The image could not be written."), {});
  };
  platformServices().dialogs->saveFile(
      window, request, [self, parent, fail](std::optional<SaveFileChoice> choice) {
        if (!choice || choice->path.isEmpty() || !self) return;
        // Qt's dialog has put the name right already; a dialog of the
        // desktop returns it as typed.
        const QString path = ImageWriter::pngFileName(choice->path);
        self->controller_->snapshot(
            snapshotPixels, true, choice->checkBoxChecked,
            [self, path, fail](std::optional<QImage> image) {
              if (!self) return;
              if (!image || image->isNull()) {
                fail();
                return;
              }
              // Encoding and writing happen off the GUI thread, with the image and path owned by
              // the work function. The confirmation waits for the outcome, so it is sent only when
              // the write reported no error.
              self->runner().run(
                  WorkPriority::userInitiated, self.data(),
                  [image = std::move(*image), path](const CancelFlag&) {
                    ImageWriter::writePNG(image, path);
                  },
                  [self, path, fail](WorkOutcome<void> outcome) {
                    if (outcome.error) {
                      fail();
                    } else if (self) {
                      self->confirm(tr("Saved %1").arg(shownName(QFileInfo(path).fileName())));
                    }
                  });
            });
      });
}

}  // namespace quenlo::app
