/*
 * Holds the choices for exporting a viewer's model and carries the export out. Setters store a
 * choice and call touch(); the scale, new size, suggested name and conversion options are computed
 * from the current choices when asked for. An export goes from exportModel through the save dialog
 * and any replace questions to startConversion, which hands copies of its inputs to the work
 * runner, and ends in finishConversion. The job reports through a shared progress box, which a
 * timer polls, and is stopped through a shared cancel flag.
 */
#include "app/convert/export_model.h"

#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

#include <cmath>

#include "app/base/app_settings.h"
#include "app/base/shown_name.h"
#include "app/base/work_runner.h"
#include "app/convert/export_file_name.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/platform_services.h"
#include "app/platform/sentence_direction.h"
#include "app/viewer/viewer_model.h"
#include "core/convert/conversion_helpers.h"
#include "core/convert/model_converter.h"
#include "core/convert/output_format.h"
#include "mesh/display_text.h"
#include "core/report/report_formatter.h"
#include "mesh/load/loaded_model.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/mesh_source.h"

namespace quenlo::app {
namespace {

QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

core::ConversionResult convertFile(const std::filesystem::path& source,
                                   const std::filesystem::path& target,
                                   const core::ConversionOptions& options, mesh::LengthUnit unit,
                                   const std::function<void(double)>& progress,
                                   const std::function<bool()>& isCancelled) {
  return core::ModelConverter::convert(mesh::MeshSource::file(source), target, options, unit,
                                       progress, isCancelled);
}

// Returns before the user has answered: open() does not block, and the answer arrives through the
// callback when the box finishes. The box deletes itself on closing, so nobody else may delete it
// or keep a pointer to it.
void askReplaceInBox(QWidget* parent, const QString& path, const QString& reason,
                     std::function<void(bool)> answer) {
  auto* box = new QMessageBox(parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Warning);
  box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  box->setText(ExportModel::tr("“%1” already exists. Do you want to replace it?")
                   .arg(shownName(QFileInfo(path).fileName())));
  box->setInformativeText(reason);
  QPushButton* replace = box->addButton(ExportModel::tr("Replace"), QMessageBox::DestructiveRole);
  // Return and Escape both keep the other file: Cancel is the default.
  QPushButton* cancel = box->addButton(ExportModel::tr("Cancel"), QMessageBox::RejectRole);
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  // Comes after both texts are set, because the message box makes the label of its informative
  // text only when that text is set; an earlier loop would miss it.
  for (QLabel* label : box->findChildren<QLabel*>()) keepSentenceDirection(label);
  QObject::connect(box, &QMessageBox::finished, box,
                   [box, replace, answer = std::move(answer)](int) {
                     // The clicked button is compared, not the result code, whose value has no
                     // fixed meaning for custom buttons. Closing the box in another way than by
                     // Replace therefore answers false.
                     answer(box->clickedButton() == replace);
                   });
  box->open();
}

// Keeps 2 decimals: halves away from zero.
double roundedTo2(double value) { return std::round(value * 100) / 100; }

}  // namespace

ExportModel::ExportModel(ViewerModel& viewer, AppSettings& settings, Services services,
                         QObject* parent)
    : QObject(parent), viewer_(&viewer), settings_(&settings), services_(std::move(services)) {
  // Services left empty get the real converter and the message box, so later code calls both
  // without a check.
  if (!services_.convert) services_.convert = convertFile;
  if (!services_.askReplace) services_.askReplace = askReplaceInBox;
  const QString stored = settings.store().value(QLatin1String(formatKey)).toString();
  // A missing or unknown stored name falls back to binary STL.
  format_ = core::outputFormatFromRawValue(stored.toStdString()).value_or(core::OutputFormat::stlBinary);
  poll_.setInterval(progressPollMs);
  connect(&poll_, &QTimer::timeout, this, [this] {
    // The box exists only from the first startConversion on.
    if (!box_) return;
    progress_ = box_->value();
    touch();
  });
  // Closing the tab ends its model, and with it the export.
  connect(&viewer, &QObject::destroyed, this, [this] {
    if (flag_) flag_->cancel();
    touch();
  });
}

ExportModel::~ExportModel() {
  // The object does not wait for a running job here, it only asks it to stop; the job keeps its
  // own shared hold on the progress box.
  if (running_ && flag_) flag_->cancel();
}

WorkRunner& ExportModel::runner() const {
  return services_.runner ? *services_.runner : WorkRunner::shared();
}

core::DisplayUnit ExportModel::displayUnit() const { return settings_->displayUnit(); }

bool ExportModel::hasModel() const { return viewer_ && viewer_->loaded(); }

// Null without a loaded model. The pointer leads into the viewer's loaded model, so use it at once
// and don't keep it.
const mesh::Bounds* ExportModel::bounds() const {
  return hasModel() ? &viewer_->loaded()->stats.bounds : nullptr;
}

void ExportModel::prepareForShow() {
  if (const mesh::Bounds* box = bounds()) {
    // The file's own units become millimeters first and then the display unit: a z size of 30 in a
    // millimeter file shown in inches gives 30 / 25.4 = 1.1811, kept as 1.18. Without a model the
    // fit value stays as it was.
    const double z = static_cast<double>(box->size().z) * mesh::millimeters(viewer_->fileUnit());
    const double perUnit = settings_->displayUnit() == core::DisplayUnit::inch ? 25.4 : 1;
    fitValue_ = roundedTo2(z / perUnit);
  }
  keepColors_ = settings_->useFileColors();
  touch();
}

void ExportModel::setFormat(core::OutputFormat format) {
  format_ = format;
  // The format is written to the settings at once and read back by the constructor; the other
  // setters here change only this object.
  settings_->store().setValue(QLatin1String(formatKey), qs(core::rawValue(format)));
  touch();
}

void ExportModel::setSizeMode(SizeMode mode) {
  sizeMode_ = mode;
  touch();
}

// Takes any number, also zero or NaN. scaleFactor turns such a value into "no scale", and then
// exportModel does nothing.
void ExportModel::setPercent(double percent) {
  percent_ = percent;
  touch();
}

void ExportModel::setFitAxis(mesh::ModelAxis axis) {
  fitAxis_ = axis;
  touch();
}

void ExportModel::setFitValue(double value) {
  fitValue_ = value;
  touch();
}

void ExportModel::setSimplify(bool on) {
  simplify_ = on;
  touch();
}

void ExportModel::setKeepPercent(double percent) {
  // NaN would pass through the clamp below, as its comparisons are all false.
  if (!std::isfinite(percent)) return;
  // Snaps to steps of 5 within 5 to 95: 52 gives 10.4, rounded to 10, so 50; 53 gives 55; 0 gives
  // 5 and 100 gives 95.
  keepPercent_ = std::clamp(std::round(percent / 5) * 5, 5.0, 95.0);
  touch();
}

void ExportModel::setPlaceOnBed(bool on) {
  placeOnBed_ = on;
  touch();
}

void ExportModel::setKeepColors(bool on) {
  keepColors_ = on;
  touch();
}

// The factor takes the file's raw coordinates to millimeters in the output, so it already contains
// the unit conversion. An empty result means nothing can be exported now; exportModel and
// startConversion both stop on it.
std::optional<double> ExportModel::scaleFactor() const {
  const mesh::Bounds* box = bounds();
  if (!box) return std::nullopt;
  if (sizeMode_ == SizeMode::fit) {
    const double target =
        settings_->displayUnit() == core::DisplayUnit::inch ? fitValue_ * 25.4 : fitValue_;
    return core::ModelConverter::scaleToFit(fitAxis_, mesh::LengthUnit::millimeter, target, *box);
  }
  // Written as a negation so that NaN is refused together with zero and negative values; infinity
  // needs the second test.
  if (!(percent_ > 0) || !std::isfinite(percent_)) return std::nullopt;
  // An inch file at 50 percent gets 0.5 × 25.4 = 12.7, so a side of 2 is written as 25.4 mm.
  return percent_ / 100 * mesh::millimeters(viewer_->fileUnit());
}

QString ExportModel::newSizeText(const QLocale& locale) const {
  const std::optional<double> scale = scaleFactor();
  if (!scale) return QStringLiteral("—");
  // bounds() can't be null here: scaleFactor gives a value only when there is a model.
  const mesh::Vec3 size = bounds()->size();
  const float factor = static_cast<float>(*scale);
  return core::ReportFormatter(locale).sizeText(
      settings_->displayUnit(), {size.x * factor, size.y * factor, size.z * factor});
}

QString ExportModel::unitNoteText(mesh::LengthUnit unit) {
  QString name;
  switch (unit) {
    case mesh::LengthUnit::micron: name = tr("microns"); break;
    case mesh::LengthUnit::millimeter: name = tr("millimeters"); break;
    case mesh::LengthUnit::centimeter: name = tr("centimeters"); break;
    case mesh::LengthUnit::meter: name = tr("meters"); break;
    case mesh::LengthUnit::inch: name = tr("inches"); break;
    case mesh::LengthUnit::foot: name = tr("feet"); break;
  }
  return tr("The file is read as %1 (Inspector › File units) and written in millimeters.").arg(name);
}

QString ExportModel::unitNote() const {
  if (!viewer_) return {};
  // The note appears only when the unit is an assumption that matters: the file declares none and
  // it is read as something other than millimeters.
  const bool declaresUnit = viewer_->loaded() && viewer_->loaded()->unit.has_value();
  if (declaresUnit || viewer_->fileUnit() == mesh::LengthUnit::millimeter) return {};
  return unitNoteText(viewer_->fileUnit());
}

bool ExportModel::offersKeepColors() const {
  return hasModel() && viewer_->loaded()->mesh->hasFileColors() &&
         format_ != core::OutputFormat::stlAscii;
}

int64_t ExportModel::targetTriangleCount() const {
  const double count = hasModel() ? static_cast<double>(viewer_->loaded()->stats.triangleCount) : 0;
  // Rounds down and never goes below 4: 1,000 triangles at 35 percent give 350, while 10 at 5
  // percent give 0.5 and so 4.
  const double target = std::floor(count * keepPercent_ / 100);
  return target < 5 ? 4 : static_cast<int64_t>(target);
}

QString ExportModel::keepCaption(const QLocale& locale) const {
  if (!hasModel()) return {};
  const core::ReportFormatter formatter(locale);
  return tr("About %1 of %2 triangles. Fine detail may soften.")
      .arg(formatter.integerText(targetTriangleCount()),
           formatter.integerText(viewer_->loaded()->stats.triangleCount));
}

QString ExportModel::suggestedName() const {
  if (!viewer_) return {};
  // Only the last extension is cut: "chain.v2.stl" gives "chain.v2".
  const QString base = QFileInfo(QString::fromStdString(viewer_->url().filename().string()))
                           .completeBaseName();
  // A NaN percent is not 100 either.
  const bool scaled = sizeMode_ == SizeMode::fit || !(percent_ == 100);
  return base + (scaled ? QStringLiteral("-scaled") : QString()) + QLatin1Char('.') +
         qs(core::fileExtension(format_));
}

core::ConversionOptions ExportModel::conversionOptions() const {
  core::ConversionOptions options;
  options.format = format_;
  // The 0 stands for "no scale". startConversion checks scaleFactor before it asks for the
  // options, so it doesn't pass that 0 on.
  options.scale = scaleFactor().value_or(0);
  options.outputUnit = mesh::LengthUnit::millimeter;
  if (simplify_) options.maxTriangles = targetTriangleCount();
  // The wish to keep colors may outlast a change of format or model, so it counts only while
  // colors are on offer.
  options.keepColors = keepColors_ && offersKeepColors();
  options.placeOnBed = placeOnBed_;
  // The scale already includes the file's unit; converting units again would apply it twice.
  options.convertsUnits = false;
  return options;
}

void ExportModel::exportModel(QWidget* parent) {
  if (running_ || !scaleFactor()) return;
  const QString modelPath = QString::fromStdString(viewer_->url().string());
  const core::OutputFormat format = format_;
  const QString extension = qs(core::fileExtension(format));
  SaveFileRequest request;
  request.title = tr("Export");
  request.directory = QFileInfo(modelPath).absolutePath();
  request.suggestedName = suggestedName();
  request.filters = {FileFilter{qs(core::displayName(format)), {extension}}};
  request.defaultSuffix = extension;
  request.pathForType = [format](const QString& path) { return exportFileName(path, format); };
  // The dialog answers through a callback, by which time this object or the window may be gone;
  // the guarded pointers turn null then.
  QPointer<ExportModel> self(this);
  QPointer<QWidget> window(parent);
  platformServices().dialogs->saveFile(
      parent, request, [self, window, format](std::optional<SaveFileChoice> choice) {
        if (!self || !choice || choice->path.isEmpty()) return;
        // A name that is already right comes back unchanged, so the first question below arises
        // only when the name was altered, as from "chain.stl" to "chain.obj".
        const QString path = exportFileName(choice->path, format);
        const std::filesystem::path target = path.toStdString();
        std::vector<ReplaceQuestionText> questions;
        std::error_code error;
        // The dialog asked about the name as it was chosen, not about the
        // one put right.
        if (path != choice->path && std::filesystem::exists(target, error))
          questions.push_back({path, tr("Exported files end in the extension of their format, so the model "
                                        "is saved under this name.")});
        // The dialog asked about the OBJ file itself; the library beside it
        // may belong to another model, even to the source.
        const std::filesystem::path library = core::ModelConverter::materialLibraryURL(target);
        if (format == core::OutputFormat::obj && std::filesystem::exists(library, error))
          questions.push_back({QString::fromStdString(library.string()),
                               tr("The OBJ file’s material library is written beside it under this name.")});
        self->confirmThenConvert(window, std::move(questions), target);
      });
}

// Asks one question at a time and calls itself with the rest after each "yes". The first refusal
// ends the export with nothing started; an empty list starts it.
void ExportModel::confirmThenConvert(QWidget* parent, std::vector<ReplaceQuestionText> questions,
                                     std::filesystem::path target) {
  if (questions.empty()) {
    startConversion(target);
    return;
  }
  const ReplaceQuestionText next = questions.front();
  questions.erase(questions.begin());
  QPointer<ExportModel> self(this);
  QPointer<QWidget> window(parent);
  services_.askReplace(parent, next.path, next.reason,
                       [self, window, rest = std::move(questions), target](bool replace) {
                         if (self && replace) self->confirmThenConvert(window, rest, target);
                       });
}

void ExportModel::startConversion(const std::filesystem::path& target) {
  const std::optional<double> scale = scaleFactor();
  // Checked again although exportModel did so: while the dialogs were open the model may have gone
  // or another export may have begun.
  if (running_ || !scale) return;
  const core::ConversionOptions options = conversionOptions();
  const std::filesystem::path source = viewer_->url();
  const mesh::LengthUnit unit = viewer_->fileUnit();
  // Each run gets its own flag and box, so a cancel meant for an earlier run can't stop this one
  // and its progress can't show here.
  flag_ = std::make_shared<CancelFlag>();
  box_ = std::make_shared<ProgressBox>();
  running_ = true;
  progress_ = 0;
  resultText_.reset();
  errorText_.reset();
  touch();
  poll_.start();
  auto convert = services_.convert;
  auto box = box_;
  runner().run(
      WorkPriority::userInitiated, this,
      [convert, source, target, options, unit, box](const CancelFlag& flag) {
        // Works only on captured copies and the shared box, never on this object, whose choices
        // may change during the run.
        return convert(source, target, options, unit, progressCallback(box),
                       [&flag] { return flag.isCancelled(); });
      },
      [this](WorkOutcome<core::ConversionResult> outcome) {
        finishConversion(std::move(outcome.value), outcome.error);
      },
      flag_);
}

// Leaves a saved message after success, an error text after a failure, and neither after a cancel,
// since startConversion has cleared both.
void ExportModel::finishConversion(std::optional<core::ConversionResult> result,
                                   std::exception_ptr error) {
  poll_.stop();
  running_ = false;
  if (result) {
    resultText_ = savedMessage(*result, QLocale());
    resultURL_ = result->outputURL;
  } else if (error) {
    bool cancelled = false;
    try {
      // Rethrowing is the way to learn the type behind an exception_ptr. Other types end in the
      // catch-all and count as failures.
      std::rethrow_exception(error);
    } catch (const mesh::MeshLoadError& loadError) {
      cancelled = loadError.kind == mesh::MeshLoadError::Kind::cancelled;
    } catch (...) {
    }
    if (!cancelled) errorText_ = QString::fromStdString(core::ModelConverter::describe(error));
  }
  touch();
}

// Only asks the job to stop: running_ stays true until finishConversion is called.
void ExportModel::cancelExport() {
  if (flag_) flag_->cancel();
}

QString ExportModel::savedMessage(const core::ConversionResult& result, const QLocale& locale) {
  // Both values go into one arg call, which fills the places in a single pass, so a "%2" inside a
  // file name stays as it is.
  return tr("Saved %1 (%2 triangles)")
      .arg(QString::fromStdString(mesh::shownName(result.outputURL.filename().native())),
           core::ReportFormatter(locale).integerText(result.triangleCount));
}

}  // namespace quenlo::app
