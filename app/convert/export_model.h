// The state and the rules of the export sheet of one viewer tab: the
// output format (kept under "export.format"), the size by percentage or to a
// length along one axis, triangle reduction, placement and file colours;
// the conversion options they make, the proposed file name, and the
// conversion itself on the work runner with its progress, result and error.
//
// Every choice folds the file unit into the scale, so the output is always
// in millimetres. The model's bounds are those of the whole model's
// statistics, never of a reduced display mesh.
//
// GUI thread only. The conversion reaches the model through a ProgressBox
// polled every 100 ms and a CancelFlag; its result comes back as a queued
// call dropped once the model is gone. Destroying the model, or the viewer
// model it exports, cancels a running conversion; the converter then leaves
// the target untouched.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/base/cancel_flag.h"
#include "app/base/progress_box.h"
#include "core/convert/conversion_options.h"
#include "core/convert/conversion_result.h"
#include "core/report/display_unit.h"
#include "mesh/mesh.h"

class QLocale;
class QWidget;

namespace quenlo::app {

class AppSettings;
class ViewerModel;
class WorkRunner;

// What an export runs with; tests replace any of them.
struct ExportServices {
  // (source, target, options, source unit, progress, isCancelled) ->
  // result; ModelConverter::convert unless a test measures or holds it.
  using Converter = std::function<core::ConversionResult(
      const std::filesystem::path&, const std::filesystem::path&, const core::ConversionOptions&,
      mesh::LengthUnit, const std::function<void(double)>&, const std::function<bool()>&)>;
  // Asks (window-modal to `parent`) whether to replace `path`, saying why
  // the export writes there (`reason`); answers once.
  using ReplaceQuestion = std::function<void(QWidget* parent, const QString& path, const QString& reason,
                                             std::function<void(bool)> answer)>;

  Converter convert;            // ModelConverter::convert over a file source
  ReplaceQuestion askReplace;   // a window-modal question box
  WorkRunner* runner = nullptr; // WorkRunner::shared()
};

class ExportModel final : public QObject {
  Q_OBJECT

 public:
  enum class SizeMode { percent, fit };

  static constexpr const char* formatKey = "export.format";
  static constexpr int progressPollMs = 100;

  using Converter = ExportServices::Converter;
  using ReplaceQuestion = ExportServices::ReplaceQuestion;
  using Services = ExportServices;

  // Reads the format from the settings' store; fitValue and keepColors are
  // filled in by prepareForShow().
  ExportModel(ViewerModel& viewer, AppSettings& settings, Services services = {},
              QObject* parent = nullptr);
  // Cancels a running conversion.
  ~ExportModel() override;

  // The values taken when the sheet is shown: fitValue = the model's z
  // extent in the display unit, to 2 decimals; keepColors = the setting.
  void prepareForShow();

  core::OutputFormat format() const { return format_; }
  SizeMode sizeMode() const { return sizeMode_; }
  double percent() const { return percent_; }
  mesh::ModelAxis fitAxis() const { return fitAxis_; }
  double fitValue() const { return fitValue_; }
  bool simplify() const { return simplify_; }
  double keepPercent() const { return keepPercent_; }
  bool placeOnBed() const { return placeOnBed_; }
  bool keepColors() const { return keepColors_; }
  bool isRunning() const { return running_; }
  double progress() const { return progress_; }
  const std::optional<QString>& resultText() const { return resultText_; }
  const std::optional<std::filesystem::path>& resultURL() const { return resultURL_; }
  const std::optional<QString>& errorText() const { return errorText_; }
  bool hasModel() const;
  core::DisplayUnit displayUnit() const;

  // Writes "export.format".
  void setFormat(core::OutputFormat format);
  void setSizeMode(SizeMode mode);
  void setPercent(double percent);
  void setFitAxis(mesh::ModelAxis axis);
  void setFitValue(double value);
  void setSimplify(bool on);
  // Snapped to 5...95 in steps of 5.
  void setKeepPercent(double percent);
  void setPlaceOnBed(bool on);
  void setKeepColors(bool on);

  // The factor from file coordinates to millimetres; nothing without a
  // model, for a percent that is not positive and finite, or a fit whose
  // extent or target is not.
  std::optional<double> scaleFactor() const;
  // The new size in the display unit, or "—".
  QString newSizeText(const QLocale& locale) const;
  // "The file is read as inches (…) and written in millimeters." when the
  // file states no unit and the file unit is not millimetres; else empty.
  QString unitNote() const;
  // Whether "Keep file colors" is offered: a mesh with colours, not ASCII STL.
  bool offersKeepColors() const;
  bool showsKeepSlider() const { return simplify_ && hasModel(); }
  // The triangle count at keepPercent, never below 4.
  int64_t targetTriangleCount() const;
  QString keepCaption(const QLocale& locale) const;
  // The model file's name without its extension, "-scaled" unless at
  // exactly 100 %, then the format's extension.
  QString suggestedName() const;
  core::ConversionOptions conversionOptions() const;
  bool canExport() const { return !running_ && scaleFactor().has_value(); }

  // Export…: the save dialog, then the conversion to the chosen path put
  // right by exportFileName (it always ends in the format's extension).
  // Before converting it asks whether to replace a file that the dialog
  // did not ask about: one under the name put right, and for OBJ the
  // material library beside the target. Does nothing without a scale.
  void exportModel(QWidget* parent);
  // Starts the conversion to `target` (no dialog, no question).
  void startConversion(const std::filesystem::path& target);
  // Sets the running conversion's flag; the model stays as it is until the
  // conversion ends.
  void cancelExport();

  // "Saved NAME (N triangles)", the name isolated (mesh::shownName).
  static QString savedMessage(const core::ConversionResult& result, const QLocale& locale);
  // "The file is read as " + unit name + …
  static QString unitNoteText(mesh::LengthUnit unit);

 signals:
  void changed();

 private:
  // A file that an export would replace, and why it writes there.
  struct ReplaceQuestionText {
    QString path;
    QString reason;
  };
  // Asks the questions in turn and converts to `target` after a yes to each.
  void confirmThenConvert(QWidget* parent, std::vector<ReplaceQuestionText> questions,
                          std::filesystem::path target);
  void finishConversion(std::optional<core::ConversionResult> result, std::exception_ptr error);
  void touch() { emit changed(); }
  const mesh::Bounds* bounds() const;
  WorkRunner& runner() const;

  QPointer<ViewerModel> viewer_;
  AppSettings* settings_;
  Services services_;
  core::OutputFormat format_ = core::OutputFormat::stlBinary;
  SizeMode sizeMode_ = SizeMode::percent;
  double percent_ = 100;
  mesh::ModelAxis fitAxis_ = mesh::ModelAxis::z;
  double fitValue_ = 0;
  bool simplify_ = false;
  double keepPercent_ = 50;
  bool placeOnBed_ = false;
  bool keepColors_ = true;
  bool running_ = false;
  double progress_ = 0;
  std::shared_ptr<CancelFlag> flag_;
  std::shared_ptr<ProgressBox> box_;
  std::optional<QString> resultText_;
  std::optional<std::filesystem::path> resultURL_;
  std::optional<QString> errorText_;
  QTimer poll_;
};

}  // namespace quenlo::app
