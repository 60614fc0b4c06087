// What the inspector column shows for one viewer tab, as plain texts and
// flags: the size in the display unit, the print estimate, the mesh facts
// and warnings. The column (InspectorView) shows these rows and writes every
// edit straight into the ViewerModel or the AppSettings; nothing is kept
// here.
//
// Numbers come from a ReportFormatter for the given locale; lengths use the
// settings' display unit.
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/report/display_unit.h"
#include "core/report/filament_settings.h"
#include "mesh/length_unit.h"
#include "mesh/mesh_format.h"
#include "mesh/read/load_warning.h"

class QLocale;

namespace quenlo::app {

class AppSettings;
class ViewerModel;

// A check result: "Yes", "No", or "Not checked" when it was skipped.
enum class CheckResult { yes, no, notChecked };

struct InspectorRows {
  QString width;
  QString depth;
  QString height;
  // The file's own unit as a fixed value; without one the picker shows.
  std::optional<QString> fileUnitValue;
  QString volume;
  QString surfaceArea;
  QString filament;
  // Absent while no price is set.
  std::optional<QString> cost;
  QString format;
  QString triangles;
  // From 2 objects.
  std::optional<QString> objects;
  CheckResult watertight = CheckResult::notChecked;
  CheckResult normalsConsistent = CheckResult::notChecked;
  // The note of a model drawn simplified.
  std::optional<QString> simplifiedNote;
  // The print report's warnings, then one sentence per load warning (a file
  // read only in part, skipped faces, a missing material library, the entry
  // taken from an archive), counts grouped in the locale.
  QStringList warnings;
  // The indices in `warnings` of the load warnings that tell the file was
  // read only in part (InspectorModel::leavesDataOut), in order; empty for
  // a model that holds all its file has.
  QList<qsizetype> readInPart;
};

namespace InspectorModel {

inline constexpr const char* fileUnitsHelp =
    "STL, OBJ and PLY files store no unit. Most are in millimeters; change this if the size "
    "looks wrong.";
inline constexpr const char* estimateFooter =
    "An estimate from volume and surface (0.8 mm walls). Your slicer's walls, infill pattern and "
    "supports change the real numbers.";

// The rows of a tab; nothing while the model or its print report is absent
// (the column then shows "No Model").
std::optional<InspectorRows> rows(const ViewerModel& model, const AppSettings& settings,
                                  const QLocale& locale);

// Whether the load warning tells that data of the file was left out of the
// model: the file ends early or holds fewer triangles than it announces,
// faces or triangles were skipped, the material library that colours it is
// missing, or it is one of several models of an archive. A count that
// errs the other way (every triangle held was loaded), the only model of
// an archive, and values beyond what a header declares leave nothing of
// the model out.
bool leavesDataOut(const mesh::LoadWarning& warning);

// "STL (binary)", "STL (ASCII)", "OBJ", "PLY", "3MF".
QString formatName(mesh::MeshFormat format);
// "Microns", "Millimeters", "Centimeters", "Meters", "Inches", "Feet".
QString unitName(mesh::LengthUnit unit);
// The units the file-units picker offers, in order.
inline constexpr std::array<mesh::LengthUnit, 4> pickerUnits{
    mesh::LengthUnit::millimeter, mesh::LengthUnit::centimeter, mesh::LengthUnit::meter,
    mesh::LengthUnit::inch};
// "Shown simplified (1,234,567 triangles) for speed. …", with the triangle
// count of the reduced mesh that is shown.
QString simplifiedNote(int64_t shownTriangles, const QLocale& locale);

// The infill slider works on 0…20 (steps of 5 %): its position for a
// percentage (rounded to the nearest step, clamped), and the percentage of
// a position.
int infillSliderPosition(int64_t infillPercent);
inline int64_t infillPercent(int sliderPosition) { return int64_t{sliderPosition} * 5; }
// "35%".
QString infillText(int64_t infillPercent);

// The price field: the price with 0 to 2 fraction digits in the locale
// ("20", "19.5", "1,234.99"); reading accepts the locale's number text and
// rounds it to 2 fraction digits; nothing for anything that is not a finite
// number of at least 0 (a negative price is refused).
QString priceText(double price, const QLocale& locale);
std::optional<double> parsePrice(const QString& text, const QLocale& locale);

}  // namespace InspectorModel
}  // namespace quenlo::app
