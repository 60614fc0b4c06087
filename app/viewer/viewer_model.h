// The state and the background work of one viewer tab: it loads the model
// file with progress and cancellation, places the model on the bed, holds
// the file unit, the view mode and the active tool, turns clicks into
// measured points, keeps the cross-section settings and computes sections,
// and builds the records the viewport draws.
//
// Everything runs on the GUI thread. The load, the picker build and the
// sections run on the work runner; their results come back through queued
// calls that are dropped once the model is gone. The load's progress reaches
// the model only through a 100 ms poll of its ProgressBox.
//
// `changed` is emitted after every change of a published field and after
// every change of the settings (colours, grid, units), so a view that
// follows it always shows the current state.
#pragma once

#include <QObject>
#include <QPointF>
#include <QString>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/base/cancel_flag.h"
#include "app/base/progress_box.h"
#include "core/report/print_report.h"
#include "mesh/geometry/mesh_picker.h"
#include "mesh/geometry/mesh_slicer.h"
#include "mesh/length_unit.h"
#include "mesh/load/loaded_model.h"
#include "mesh/read/load_options.h"
#include "render/scene/scene_types.h"
#include "render/viewport/viewport_controller.h"

namespace quenlo::app {

class AppSettings;
class WorkRunner;

enum class ViewerTool { none, measure, section };

// What the tab shows: the file loading, the failure texts, or the model.
struct ViewerContent {
  enum class Kind { loading, failed, ready };
  Kind kind = Kind::loading;
  double progress = 0;  // loading only
  QString title;        // failed only
  QString message;      // failed only

  static ViewerContent loading(double progress) { return {Kind::loading, progress, {}, {}}; }
  static ViewerContent failed(QString title, QString message) {
    return {Kind::failed, 0, std::move(title), std::move(message)};
  }
  static ViewerContent ready() { return {Kind::ready, 0, {}, {}}; }

  friend bool operator==(const ViewerContent&, const ViewerContent&) = default;
};

// A measured distance and its per-axis parts, in millimetres.
struct Measurement {
  double distance = 0;
  mesh::Vec3 delta;
};

// What a viewer model runs its work with; tests replace any of them.
struct ViewerServices {
  // (file, limits, progress, isCancelled) -> model; throws like MeshLoader::load.
  using Loader = std::function<std::shared_ptr<const mesh::LoadedModel>(
      const std::filesystem::path&, const mesh::LoadOptions&, const std::function<void(double)>&,
      const std::function<bool()>&)>;
  // (mesh, offset, isCancelled) -> picker; throws when it cannot be built.
  using PickerBuilder = std::function<std::shared_ptr<const mesh::MeshPicker>(
      std::shared_ptr<const mesh::Mesh>, mesh::Vec3, const std::function<bool()>&)>;
  // (mesh, axis, position, offset) -> section; never throws.
  using Slicer =
      std::function<mesh::SectionResult(const mesh::Mesh&, mesh::ModelAxis, float, mesh::Vec3)>;

  Loader loader;                                     // MeshLoader::load of a file source
  PickerBuilder buildPicker;                         // MeshPicker
  Slicer slice;                                      // MeshSlicer::section
  WorkRunner* runner = nullptr;                      // WorkRunner::shared()
  render::ViewportRendererFactory rendererFactory;  // the OpenGL renderer
};

class ViewerModel final : public QObject {
  Q_OBJECT

 public:
  using Loader = ViewerServices::Loader;
  using PickerBuilder = ViewerServices::PickerBuilder;
  using Slicer = ViewerServices::Slicer;
  using Services = ViewerServices;

  // The cap colour of the section plane and the marker colour of measured
  // points, as 0xAARRGGBB.
  static constexpr uint32_t sectionCapArgb = 0xFFE8505B;
  static constexpr uint32_t measureArgb = 0xFF2FD3FF;
  static constexpr int progressPollMs = 100;
  static constexpr int snapshotPixels = 2048;

  // The limits of a viewer load.
  static mesh::LoadOptions loadOptions();

  // Starts nothing; load() starts the load.
  ViewerModel(std::filesystem::path url, AppSettings& settings, Services services = {},
              QObject* parent = nullptr);
  // Sets the load flag: a running load or picker build stops.
  ~ViewerModel() override;

  const std::filesystem::path& url() const { return url_; }
  // The file's last path component as shown to the user.
  QString fileName() const;
  AppSettings& settings() const { return *settings_; }
  const std::shared_ptr<render::ViewportController>& controller() const { return controller_; }

  const ViewerContent& content() const { return content_; }
  bool isReady() const { return content_.kind == ViewerContent::Kind::ready; }
  const std::shared_ptr<const mesh::LoadedModel>& loaded() const { return loaded_; }
  mesh::Vec3 offset() const { return offset_; }
  mesh::LengthUnit fileUnit() const { return fileUnit_; }
  render::ViewMode viewMode() const { return viewMode_; }
  ViewerTool tool() const { return tool_; }
  bool showInspector() const { return showInspector_; }
  const std::vector<mesh::Vec3>& measurePoints() const { return measurePoints_; }
  bool isPreparingPicker() const { return isPreparingPicker_; }
  bool measureMissed() const { return measureMissed_; }
  bool pickerFailed() const { return pickerFailed_; }
  const std::shared_ptr<const mesh::MeshPicker>& picker() const { return picker_; }
  mesh::ModelAxis sectionAxis() const { return sectionAxis_; }
  double sectionFraction() const { return sectionFraction_; }
  bool sectionFlipped() const { return sectionFlipped_; }
  const std::optional<mesh::SectionResult>& sectionResult() const { return sectionResult_; }
  bool hasLoadTask() const { return hasLoadTask_; }
  bool isSliceRunning() const { return sliceRunning_; }
  bool isSlicePending() const { return slicePending_; }
  bool isLoadCancelled() const { return loadFlag_->isCancelled(); }

  // Starts loading unless a load was started before.
  void load();
  // "Try Again": forgets the finished load and loads from the beginning.
  void retryLoad();
  // Stops the tab's work: sets the load flag and drops the picker and
  // section results still to come.
  void cancelWork();

  void setTool(ViewerTool tool);
  void setFileUnit(mesh::LengthUnit unit);
  void setViewMode(render::ViewMode mode);
  void setShowInspector(bool show);
  void setSectionAxis(mesh::ModelAxis axis);
  void setSectionFraction(double fraction);
  void setSectionFlipped(bool flipped);
  // Empties the measured points and the miss hint.
  void clearMeasurement();

  // A single click at a view point of the viewport.
  void handleTap(QPointF point);
  std::optional<Measurement> measurement() const;
  // The plane position in scene coordinates; its height above the model's
  // lowest point on the axis in millimetres.
  std::optional<float> sectionPosition() const;
  std::optional<double> sectionDisplayPosition() const;
  void requestSlice();

  std::vector<render::SceneModel> sceneModels() const;
  render::SceneStyle sceneStyle() const;
  std::optional<render::SectionPlane> sectionPlane() const;
  std::optional<render::MeasureOverlay> measureOverlay() const;
  std::optional<core::PrintReport> printReport() const;

  // "Save Image…": asks for a PNG file (window-modal to `window` when
  // given), renders a square snapshot of at most 2048 pixels, transparent
  // when the dialog's check box is on, and writes it on the work runner. No
  // snapshot image, or a failed write, shows "The image could not be
  // written."; cancelling the dialog does nothing.
  void saveImage(QWidget* window);
  // Tells the window's views that a command did what it was asked, in
  // words a screen reader can read out ("Print report copied").
  void confirm(const QString& message) { emit confirmed(message); }
  // The name the save dialog suggests: the file name without its last
  // extension, then ".png".
  QString suggestedImageName() const;

 signals:
  void changed();
  void contentChanged();
  void confirmed(const QString& message);

 private:
  void setContent(ViewerContent content);
  void pollLoadProgress();
  void finishLoading(std::shared_ptr<const mesh::LoadedModel> model, std::exception_ptr error);
  void applyLoadedModel(std::shared_ptr<const mesh::LoadedModel> model);
  void toolDidChange(ViewerTool old);
  void preparePicker();
  void startSlice();
  WorkRunner& runner() const;

  std::filesystem::path url_;
  AppSettings* settings_;
  Services services_;
  std::shared_ptr<render::ViewportController> controller_;
  ViewerContent content_ = ViewerContent::loading(0);
  std::shared_ptr<const mesh::LoadedModel> loaded_;
  mesh::Vec3 offset_;
  mesh::LengthUnit fileUnit_ = mesh::LengthUnit::millimeter;
  render::ViewMode viewMode_ = render::ViewMode::solid;
  ViewerTool tool_ = ViewerTool::none;
  bool showInspector_ = true;
  std::vector<mesh::Vec3> measurePoints_;
  bool isPreparingPicker_ = false;
  bool measureMissed_ = false;
  std::shared_ptr<const mesh::MeshPicker> picker_;
  std::shared_ptr<CancelFlag> pickerTask_;
  mesh::ModelAxis sectionAxis_ = mesh::ModelAxis::z;
  double sectionFraction_ = 0.5;
  bool sectionFlipped_ = false;
  std::optional<mesh::SectionResult> sectionResult_;
  std::shared_ptr<CancelFlag> sliceTask_;
  bool sliceRunning_ = false;
  bool slicePending_ = false;
  bool pickerFailed_ = false;
  std::shared_ptr<CancelFlag> loadFlag_ = std::make_shared<CancelFlag>();
  bool hasLoadTask_ = false;
  // Counts loads, so a result of a load that "Try Again" replaced is dropped.
  int loadGeneration_ = 0;
  std::shared_ptr<ProgressBox> progress_;
  QTimer progressTimer_;
};

}  // namespace quenlo::app
